#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace platform;

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

TEST(CodePage, RoundTripsBetweenNarrowAndWide) {
    struct Case {
        std::string narrow;
        std::u16string wide;
    } cases[] = {
        {"", u""},
        {"main.c", u"main.c"},
        {"Motör.c", u"Motör.c"},
        {"C:\\Src\\Ärger ß.c", u"C:\\Src\\Ärger ß.c"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", u"日本"},
        {"\xF0\x9F\x98\x80!", u"\U0001F600!"},  // outside the BMP: a surrogate pair
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NarrowToWide(c.narrow), c.wide) << c.narrow;
        EXPECT_EQ(WideToNarrow(c.wide), c.narrow) << c.narrow;
    }
}

TEST(CodePage, InvalidInputIsReplacedNotDropped) {
    struct Case {
        const char* name;
        std::string narrow;
        std::string sanitized;
    } cases[] = {
        {"stray continuation byte", "a\x80z", "a" + kReplacement + "z"},
        {"invalid lead byte", "\xFF", kReplacement},
        {"truncated sequence", "ab\xC3", "ab" + kReplacement},
        {"overlong slash", "\xC0\xAF", kReplacement + kReplacement},
#ifdef _WIN32
        // Wine's MultiByteToWideChar takes a lead byte and the first continuation byte that puts the
        // sequence out of range as one bad sequence: one replacement fewer.
        {"encoded surrogate", "\xED\xA0\x80", kReplacement + kReplacement},
        {"past U+10FFFF", "\xF4\x90\x80\x80", kReplacement + kReplacement + kReplacement},
#else
        {"encoded surrogate", "\xED\xA0\x80", kReplacement + kReplacement + kReplacement},
        {"past U+10FFFF", "\xF4\x90\x80\x80", kReplacement + kReplacement + kReplacement + kReplacement},
#endif
        {"valid stays", "Motör", "Motör"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SanitizeNarrow(c.narrow), c.sanitized) << c.name;
        EXPECT_EQ(WideToNarrow(NarrowToWide(c.narrow)), c.sanitized) << c.name;
    }
    // A lone surrogate in UTF-16 becomes U+FFFD.
    EXPECT_EQ(WideToNarrow(std::u16string{u'x', char16_t(0xD800), u'y'}), "x" + kReplacement + "y");
    EXPECT_EQ(WideToNarrow(std::u16string{char16_t(0xDC00)}), kReplacement);
}

TEST(CodePage, CutsOnlyAtCharacterBoundaries) {
    const std::string text = "ab\xC3\xB6\xE6\x97\xA5\xF0\x9F\x98\x80";  // a b ö 日 😀: 1 1 2 3 4 bytes
    struct Case {
        std::size_t max;
        std::string cut;
    } cases[] = {
        {0, ""},
        {2, "ab"},
        {3, "ab"},  // inside ö
        {4, "ab\xC3\xB6"},
        {6, "ab\xC3\xB6"},  // inside 日
        {7, "ab\xC3\xB6\xE6\x97\xA5"},
        {10, "ab\xC3\xB6\xE6\x97\xA5"},  // inside 😀
        {11, text},
        {100, text},
    };
    // A limit inside a character drops that whole character: 6 falls within the bytes 4 to 6 of 日,
    // so the cut goes back to 4.
    for (const Case& c : cases) EXPECT_EQ(CutAtCharBoundary(text, c.max), c.cut) << c.max;

    // Zeros are placeholders, skipped without moving the position, so the offsets checked are 0,
    // 1, 2, 4 and 7.
    const std::size_t lengths[] = {1, 1, 2, 0, 3, 0, 0, 4};
    for (std::size_t pos = 0, i = 0; pos < text.size(); pos += lengths[i] ? lengths[i] : 0, ++i) {
        if (!lengths[i]) continue;
        EXPECT_EQ(CharLength(text, pos), lengths[i]) << pos;
    }
    EXPECT_EQ(CharLength(text, text.size()), 0u);
    // An invalid byte still has length 1, so a loop that steps by this result moves past it.
    EXPECT_EQ(CharLength("\xFF", 0), 1u);
}

TEST(CodePage, LowerCasesWholeCharacters) {
    // Ö takes two bytes in UTF-8, so it can't be lowered byte by byte as the ASCII letters can.
    EXPECT_EQ(LowerCaseNarrow("C:\\Src\\MOTÖR.C"), "c:\\src\\motör.c");
    EXPECT_EQ(LowerCaseNarrow("ÄÖÜ×"), "äöü×");  // the multiplication sign has no lower case
    EXPECT_EQ(LowerCaseNarrow("already lower 123"), "already lower 123");
    EXPECT_EQ(LowerCaseNarrow(""), "");
}

}  // namespace
