// The stand-in editor's script lines and the text form of the calls it prints.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tools/ec-standin/script_line.h"
#include "tools/ec-standin/standin_options.h"

namespace {

using ecstandin::FormatCall;
using ecstandin::ParseScriptLine;
using ecstandin::ScriptCommand;
using ecstandin::ScriptValue;
using Kind = ScriptCommand::Kind;

// Checks the script parser, the call formatter and the option parser in-process, without a bus or
// a child process. Most tests are tables: each row holds an input and the expected command or a
// part of the error text, and a loop feeds the rows to the parser. This helper builds the expected
// command for an event line; its last field is 0 because only wait and sleep lines carry
// milliseconds. The formatter and the parser are also run against each other, so a change to the
// escapes of one has to suit the other.
ScriptCommand Event(std::string name, std::vector<ScriptValue> args) {
    return {Kind::Event, std::move(name), std::move(args), 0};
}

struct GoodLine {
    std::string line;
    ScriptCommand expected;
};

TEST(ScriptLine, GoodLinesParse) {
    // An expected {} is a default command: blank lines and comments succeed and yield nothing to
    // run. A # starts a comment only as the first character after blanks, so counter#1 stays
    // whole. Hexadecimal numbers may fill all 32 bits and are taken as a bit pattern, so
    // 0xFFFFFFFF becomes -1, while decimal ones must fit the signed range. An octal escape takes
    // at most three digits: \0011 is the byte 1 followed by the character 1.
    const std::vector<GoodLine> cases = {
        {"", {}},
        {"   \t ", {}},
        {"# AddBreakpoint motor.c 42", {}},
        {"   # indented comment", {}},
        {"AddBreakpoint motor.c 42", Event("AddBreakpoint", {"motor.c", 42})},
        {"AddBreakpoint motor.c 42\r", Event("AddBreakpoint", {"motor.c", 42})},
        {"  AddBreakpoint\tmotor.c   -7  ", Event("AddBreakpoint", {"motor.c", -7})},
        {"RemoveBreakpoint \"my file.c\" +3", Event("RemoveBreakpoint", {"my file.c", 3})},
        {"EnableBreakpoint Motör.c 2147483647", Event("EnableBreakpoint", {"Motör.c", 2147483647})},
        {"DisableBreakpoint x -2147483648", Event("DisableBreakpoint", {"x", INT32_MIN})},
        {"DisableBreakpoint x 0xFFFFFFFF", Event("DisableBreakpoint", {"x", -1})},
        {"StartDebugging", Event("StartDebugging", {})},
        {"Init \"\"", Event("Init", {""})},
        {"GetValue counter#1", Event("GetValue", {"counter#1"})},
        {"GetValue \"a\\\"b\\\\c\\n\\t\\r\\a\\b\\f\\v\\'\\?\"", Event("GetValue", {"a\"b\\c\n\t\r\a\b\f\v'?"})},
        {"GetValue \"\\101\\x42\\u00e4\\U0001F600\"", Event("GetValue", {"AB\xC3\xA4\xF0\x9F\x98\x80"})},
        {"TextRequestA \"\\0011\"", Event("TextRequestA", {"\0011"})},
        {"wait ShowStopLocation", {Kind::Wait, "ShowStopLocation", {}, ecstandin::kDefaultWaitMs}},
        {"wait ConfirmStart 250", {Kind::Wait, "ConfirmStart", {}, 250}},
        {"sleep 0", {Kind::Sleep, "", {}, 0}},
        {"sleep 200", {Kind::Sleep, "", {}, 200}},
    };
    for (const GoodLine& c : cases) {
        SCOPED_TRACE(c.line);
        // A new command for each row, so that nothing left from the row before can make the
        // comparison pass.
        ScriptCommand command;
        std::string error;
        ASSERT_TRUE(ParseScriptLine(c.line, &command, &error)) << error;
        EXPECT_EQ(command, c.expected);
    }
}

struct BadLine {
    std::string line;
    std::string error;  // a part of the reason
};

TEST(ScriptLine, BadLinesSayWhy) {
    const std::vector<BadLine> cases = {
        {"Frobnicate", "no such event: 'Frobnicate'"},
        {"addbreakpoint motor.c 1", "no such event"},
        {"\"AddBreakpoint\" motor.c 1", "starts with an event name"},
        {"AddBreakpoint motor.c", "takes 2 argument(s) (file line), got 1"},
        {"AddBreakpoint motor.c 1 2", "got 3"},
        {"StepOver now", "takes 0 argument(s)"},
        {"AddBreakpoint motor.c forty-two", "must be a 32-bit number"},
        {"AddBreakpoint motor.c \"42\"", "must be a 32-bit number"},
        {"AddBreakpoint motor.c 2147483648", "must be a 32-bit number"},
        {"AddBreakpoint motor.c -2147483649", "must be a 32-bit number"},
        {"AddBreakpoint motor.c 0x100000000", "must be a 32-bit number"},
        {"AddBreakpoint motor.c 0x", "must be a 32-bit number"},
        {"AddBreakpoint motor.c -", "must be a 32-bit number"},
        {"GetValue \"open", "unterminated text"},
        {"GetValue \"a\"b", "blank must follow a closing quote"},
        {"GetValue a\"b\"", "quote inside a word"},
        {"GetValue \"\\q\"", "unknown escape \\q"},
        {"GetValue \"\\", "backslash at the end"},
        {"GetValue \"\\x\"", "without hexadecimal digits"},
        {"GetValue \"\\400\"", "above \\377"},
        {"GetValue \"\\u12\"", "needs 4 hexadecimal digits"},
        {"GetValue \"\\uD800\"", "no Unicode character"},
        {"GetValue \"\\U00110000\"", "no Unicode character"},
        {"GetValue \"a\\0b\"", "cannot contain NUL"},
        {"GetValue \"\\xC3\"", "not valid UTF-8"},
        {"GetValue \xC3\x28", "not valid UTF-8"},
        {"GetValue \xED\xA0\x80", "not valid UTF-8"},  // an encoded surrogate
        {"GetValue \xC0\xAF", "not valid UTF-8"},      // an overlong form
        {"wait", "wait takes a method name"},
        {"wait ShowStopLocation 10 20", "wait takes"},
        {"wait AddBreakpoint", "no such method: 'AddBreakpoint'"},
        {"wait ShowStopLocation soon", "expected milliseconds"},
        {"wait ShowStopLocation -1", "expected milliseconds"},
        {"sleep", "sleep takes one argument"},
        {"sleep 0x10", "expected milliseconds"},
        {"sleep 3600001", "expected milliseconds"},
    };
    for (const BadLine& c : cases) {
        SCOPED_TRACE(c.line);
        ScriptCommand command;
        std::string error;
        // EXPECT rather than ASSERT: the error text is still compared, and the remaining rows
        // still run, when a line is accepted by mistake.
        EXPECT_FALSE(ParseScriptLine(c.line, &command, &error));
        EXPECT_THAT(error, testing::HasSubstr(c.error));
    }
}

TEST(ScriptLine, PrintedCallsQuoteTextsWithCEscapes) {
    // Texts are quoted even when they hold no blank, and numbers stay bare, so the printed form
    // keeps the two kinds apart.
    EXPECT_EQ(FormatCall("ShowStopLocation", {"motor.c", 42}), "ShowStopLocation \"motor.c\" 42");
    EXPECT_EQ(FormatCall("DebuggingStarted", {}), "DebuggingStarted");
    EXPECT_EQ(FormatCall("ShowValue", {"a \"b\"\\", -1}), "ShowValue \"a \\\"b\\\"\\\\\" -1");
    // The count of 7 is in bytes: five control characters and the two UTF-8 bytes of ä. Control
    // characters without a short escape come out as three octal digits, 7F as \177, while ä is
    // printed as it is.
    EXPECT_EQ(FormatCall("Init", {std::string("\n\r\t\x01\x7F"
                                              "ä",
                                              7)}),
              "Init \"\\n\\r\\t\\001\\177ä\"");
}

TEST(ScriptLine, AnEventPrintedAsACallParsesBackToItself) {
    // Event names are used here because the parser refuses a method name at the start of a line.
    // The values are the ones most easily lost on the way: blanks, non-ASCII letters, control
    // bytes, quotes, an empty text, the smallest 32-bit number and no arguments at all.
    const std::vector<ScriptCommand> events = {
        Event("AddBreakpoint", {"dir with blanks/Motör.c", INT32_MIN}),
        Event("GetValue", {std::string("\x01\x1F\x7F\"\\\n'?#")}),
        Event("Init", {""}),
        Event("Break", {}),
    };
    for (const ScriptCommand& event : events) {
        const std::string line = FormatCall(event.name, event.args);
        SCOPED_TRACE(line);
        ScriptCommand parsed;
        std::string error;
        ASSERT_TRUE(ParseScriptLine(line, &parsed, &error)) << error;
        EXPECT_EQ(parsed, event);
    }
}

TEST(StandinOptions, OptionsAndTheirMistakes) {
    ecstandin::StandinOptions options;
    std::string error;
    // The count passed below has to match this array: ten entries, the program name included.
    const char* good[] = {"ec-standin", "--script", "s.txt",  "--hr",         "ShowValue=0x80004005",
                          "--hr",       "Init=1",   "--hang", "TargetHalted", "--stay"};
    ASSERT_TRUE(ecstandin::ParseStandinOptions(10, good, &options, &error)) << error;
    EXPECT_EQ(options.scriptPath, "s.txt");
    EXPECT_TRUE(options.stay);
    // 0x80004005 does not fit a positive 32-bit number, so it is stored by its bits: INT32_MIN +
    // 0x4005, which is -2147467259.
    EXPECT_EQ(options.results, (std::map<std::string, std::int32_t>{{"Init", 1}, {"ShowValue", INT32_MIN + 0x4005}}));
    EXPECT_EQ(options.hang, (std::set<std::string>{"TargetHalted"}));

    // The same options object is parsed into again, so the parser must clear it first: a ShowValue
    // entry left from the first run would break the comparison of results. In --hr=Init=-0x1 the
    // first equals sign ends the option name and the second ends the method name.
    const char* joined[] = {"ec-standin", "--script=t.txt", "--hr=Init=-0x1", "--exit-after-script"};
    ASSERT_TRUE(ecstandin::ParseStandinOptions(4, joined, &options, &error)) << error;
    EXPECT_EQ(options.scriptPath, "t.txt");
    EXPECT_FALSE(options.stay);
    EXPECT_EQ(options.results, (std::map<std::string, std::int32_t>{{"Init", -1}}));
    const char* help[] = {"ec-standin", "-h"};
    ASSERT_TRUE(ecstandin::ParseStandinOptions(2, help, &options, &error)) << error;
    EXPECT_TRUE(options.help);

    // --s is ambiguous because both --script and --stay begin with it. Method names must be given
    // in full, so Show is not taken for ShowValue, and AddBreakpoint is refused because it is an
    // event.
    const std::vector<std::pair<std::vector<const char*>, std::string>> bad = {
        {{"ec-standin", "--hr", "ShowValue"}, "--hr wants METHOD=HRESULT"},
        {{"ec-standin", "--hr", "ShowValue=fail"}, "--hr wants METHOD=HRESULT"},
        {{"ec-standin", "--hr", "Show=0"}, "no such method: Show"},
        {{"ec-standin", "--hang", "AddBreakpoint"}, "no such method: AddBreakpoint"},
        {{"ec-standin", "--script"}, "--script needs a value"},
        {{"ec-standin", "--verbose"}, "unknown option --verbose"},
        {{"ec-standin", "--stay=yes"}, "--stay takes no value"},
        {{"ec-standin", "--s"}, "ambiguous option --s"},
        {{"ec-standin", "-x"}, "unknown option -x"},
        {{"ec-standin", "stray"}, "unexpected argument stray"},
    };
    for (const auto& [argv, why] : bad) {
        SCOPED_TRACE(why);
        // These vectors have no null pointer at the end, unlike the argv of main, so the parser
        // has to go by the count; the row that ends with --script depends on that.
        EXPECT_FALSE(ecstandin::ParseStandinOptions(static_cast<int>(argv.size()), argv.data(), &options, &error));
        EXPECT_THAT(error, testing::HasSubstr(why));
    }
}

}  // namespace
