// The one whole-text integer parser of the tools and the simulator.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "platform/number_text.h"

namespace {

using platform::NumberBase;
using platform::ParseInteger;

// A text is accepted only as a whole and only inside the range, whose two ends both belong to it:
// with 0 to 10, "10" gives 10 and "11" gives nullopt.
TEST(NumberText, WholeTextsInRange) {
    struct Case {
        const char* text;
        std::int64_t low, high;
        NumberBase base;
        std::optional<std::int64_t> expected;
    };
    // Under kHex a 0x or 0X prefix switches to base 16 with digits of either case, so "0x1F" is
    // 1*16+15 = 31; under kDec the same text is refused.
    constexpr auto kHex = NumberBase::kDecimalOrHex;
    constexpr auto kDec = NumberBase::kDecimal;
    // The negative side reaches one further than the positive, so the digits 9223372036854775808
    // are valid with a minus sign and out of range without one.
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const Case cases[] = {
        {"0", 0, 10, kHex, 0},
        {"10", 0, 10, kHex, 10},
        {"11", 0, 10, kHex, std::nullopt},
        {"0x1F", 0, 100, kHex, 31},
        {"0XfF", 0, 255, kHex, 255},
        {"0x1F", 0, 100, kDec, std::nullopt},
        {"0x", 0, 100, kHex, std::nullopt},
        {"", 0, 100, kHex, std::nullopt},
        {" 1", 0, 100, kHex, std::nullopt},
        {"1 ", 0, 100, kHex, std::nullopt},
        {"1e3", 0, 5000, kHex, std::nullopt},
        {"-1", 0, 100, kHex, std::nullopt},  // no sign where the range has no negatives
        {"+1", 0, 100, kHex, std::nullopt},
        {"-1", -5, 5, kDec, -1},
        {"+5", -5, 5, kDec, 5},
        {"-6", -5, 5, kDec, std::nullopt},
        {"-", -5, 5, kDec, std::nullopt},
        {"-0x10", -100, 100, kHex, -16},
        {"4294967295", 0, 0xFFFFFFFF, kHex, 0xFFFFFFFF},
        {"4294967296", 0, 0xFFFFFFFF, kHex, std::nullopt},
        {"9223372036854775807", kMin, kMax, kDec, kMax},
        {"9223372036854775808", kMin, kMax, kDec, std::nullopt},
        {"-9223372036854775808", kMin, kMax, kDec, kMin},
        {"-9223372036854775809", kMin, kMax, kDec, std::nullopt},
        {"99999999999999999999999", kMin, kMax, kDec, std::nullopt},
        {"0x8000000000000000", kMin, kMax, kHex, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseInteger(c.text, c.low, c.high, c.base), c.expected) << c.text;
}

// The pointer form takes its range from the type it writes to, so 65536 is one too many for a
// uint16_t. The start value 7 shows that the first call really stores its result.
TEST(NumberText, IntoATypeOverItsWholeRange) {
    std::uint16_t port = 7;
    EXPECT_TRUE(ParseInteger("65535", &port, NumberBase::kDecimal));
    EXPECT_EQ(port, 65535);
    EXPECT_FALSE(ParseInteger("65536", &port));
    EXPECT_EQ(port, 65535) << "untouched on failure";
    int line = 0;
    EXPECT_TRUE(ParseInteger("-12", &line));
    EXPECT_EQ(line, -12);
    std::uint32_t base = 0;
    // No base is passed here, and the text is still read as hex, so callers that want decimal only
    // must say so.
    EXPECT_TRUE(ParseInteger("0xFFFFFFFF", &base));
    EXPECT_EQ(base, 0xFFFFFFFFu);
}

}  // namespace
