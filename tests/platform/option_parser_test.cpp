// The small programs' one command-line convention.
#include <gtest/gtest.h>

#include "platform/option_parser.h"
#include "platform/version.h"

namespace {

using platform::OptionSpec;
using platform::ParseOptions;

// The names are chosen to collide: "port" and "packlen" share their first letter, so --p is
// ambiguous while --packl is not. Only "port" has a short letter, which is why -t is unknown
// although "trace" exists.
constexpr OptionSpec kSpecs[] = {{"port", true, 'p'}, {"packlen", true}, {"trace", false}, {"stay", false}};

TEST(OptionParser, ValuesSeparateOrJoinedShortAndAbbreviated) {
    // Four spellings of the same option give four entries in the order typed; a repeated option
    // does not replace the earlier one.
    const auto parsed = ParseOptions(
        {"--port", "1", "--port=2", "-p3", "-p", "4", "--packl", "5", "--trace", "--st", "call", "--port", "9"},
        kSpecs);
    ASSERT_EQ(parsed.error, "");
    std::vector<std::pair<std::string, std::string>> got;
    // Names come back in full whatever was typed: --packl is reported as packlen and --st as stay.
    for (const auto& option : parsed.options) got.emplace_back(option.name, option.value);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"port", "1"}, {"port", "2"}, {"port", "3"}, {"port", "4"}, {"packlen", "5"}, {"trace", ""}, {"stay", ""}};
    EXPECT_EQ(got, expected);
    EXPECT_EQ(parsed.operands, (std::vector<std::string>{"call", "--port", "9"})) << "options end at the first operand";
    EXPECT_FALSE(parsed.help);
}

TEST(OptionParser, HelpVersionAndTheEndOfOptions) {
    EXPECT_TRUE(ParseOptions({"-h"}, kSpecs).help);
    EXPECT_TRUE(ParseOptions({"--help"}, kSpecs).help);
    EXPECT_TRUE(ParseOptions({"--version"}, kSpecs).version);
    // The bare -- is dropped from both lists, and what follows it is an operand even if it looks
    // like a known option.
    const auto parsed = ParseOptions({"--trace", "--", "--stay"}, kSpecs);
    EXPECT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.size(), 1u);
    EXPECT_EQ(parsed.operands, std::vector<std::string>{"--stay"});
}

// Messages quote the option as typed, without its value: --bogus=3 is named --bogus, and --s=1 is
// named --s, not --stay. In the group -tx the first bad letter decides, so x is not mentioned.
TEST(OptionParser, EveryMistakeIsNamed) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"--bogus=3"}, "unknown option --bogus"},
        {{"-x"}, "unknown option -x"},
        {{"--trace", "-tx"}, "unknown option -t"},
        {{"--port"}, "--port needs a value"},
        {{"-p"}, "-p needs a value"},
        {{"--trace=1"}, "--trace takes no value"},
        {{"--version=2"}, "--version takes no value"},
        {{"--p", "1"}, "ambiguous option --p"},
        {{"--s=1", "--st"}, "--s takes no value"},
    };
    for (const auto& [args, error] : cases) EXPECT_EQ(ParseOptions(args, kSpecs).error, error) << args.front();
    // A second parse starts over: nothing of a half-read group is left.
    EXPECT_EQ(ParseOptions({"--trace"}, kSpecs).error, "");
}

// Both texts end in a newline, so a caller can print them as they are.
TEST(OptionParser, VersionAndUsageErrorTexts) {
    EXPECT_EQ(platform::VersionText("ksx"), std::string("ksx (Pontiva) ") + platform::kVersion + "\n");
    EXPECT_EQ(platform::UsageErrorText("ksx", "unknown option --bogus"),
              "ksx: unknown option --bogus\nTry 'ksx --help' for more information.\n");
}

}  // namespace
