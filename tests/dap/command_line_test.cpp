// pontiva-dap's command line: what each form means, what each mistake says, and the program's
// answer to both (status, stdout, stderr).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dap/command_line.h"
#include "platform/version.h"
#include "tests/support/process.h"

namespace {

using Args = std::vector<std::string>;

// Parses each line in this process and compares all four fields, so a switch that sets more than
// its own field is noticed. Conflicting or repeated options belong to the table of mistakes below.
TEST(DapCommandLine, EveryFormOfAGoodLine) {
    struct Row {
        Args args;
        // An absent port and port 0 are different results: nullopt means that none was given,
        // while 0 is a given value that asks for a free port.
        std::optional<std::uint16_t> port;
        bool stdio;
        bool help;
        bool version;
    };
    const std::vector<Row> rows = {
        {{}, std::nullopt, false, false, false},  // standard input and output
        {{"--stdio"}, std::nullopt, true, false, false},
        {{"--port", "4711"}, 4711, false, false, false},  // the value apart
        {{"--port=4711"}, 4711, false, false, false},     // or joined
        {{"--port", "0"}, 0, false, false, false},        // a free port
        {{"--port=65535"}, 65535, false, false, false},
        {{"--po", "7"}, 7, false, false, false},  // unambiguous abbreviations
        {{"--std"}, std::nullopt, true, false, false},
        {{"-h"}, std::nullopt, false, true, false},
        {{"--help"}, std::nullopt, false, true, false},
        {{"--version"}, std::nullopt, false, false, true},
        {{"--port", "1", "--help"}, 1, false, true, false},  // help wins over serving
    };
    for (const Row& row : rows) {
        const std::string name = ::testing::PrintToString(row.args);
        std::string error;
        const auto line = dap::ParseCommandLine(row.args, &error);
        // ASSERT, because the lines below dereference the result; the parser's message is printed
        // with the row that failed.
        ASSERT_TRUE(line) << name << ": " << error;
        EXPECT_EQ(line->port, row.port) << name;
        EXPECT_EQ(line->stdio, row.stdio) << name;
        EXPECT_EQ(line->help, row.help) << name;
        EXPECT_EQ(line->version, row.version) << name;
    }
}

// Compares whole messages, so any change of wording has to be made here too. "--port" has no
// value, whereas "--port=" has an empty one and is reported as a bad number with ''. 70000 lies
// above 65535, and "0x10" is refused because hexadecimal is not accepted. After "--" nothing is an
// option any more, so "--stdio" becomes an unexpected argument.
TEST(DapCommandLine, EveryMistakeIsNamed) {
    struct Row {
        Args args;
        std::string error;
    };
    const std::vector<Row> rows = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"--bogus=1"}, "unknown option --bogus"},
        {{"-x"}, "unknown option -x"},
        {{"--port"}, "--port needs a value"},
        {{"--port", "x"}, "--port needs a port number from 0 to 65535, not 'x'"},
        {{"--port=70000"}, "--port needs a port number from 0 to 65535, not '70000'"},
        {{"--port=-1"}, "--port needs a port number from 0 to 65535, not '-1'"},
        {{"--port="}, "--port needs a port number from 0 to 65535, not ''"},
        {{"--port", "0x10"}, "--port needs a port number from 0 to 65535, not '0x10'"},
        {{"--port", "1", "--port", "2"}, "--port given twice"},
        {{"--stdio", "--port", "1"}, "--stdio and --port exclude each other"},
        {{"--stdio=yes"}, "--stdio takes no value"},
        {{"--help=1"}, "--help takes no value"},
        {{"stdio"}, "unexpected argument stdio"},
        {{"--", "--stdio"}, "unexpected argument --stdio"},
    };
    for (const Row& row : rows) {
        std::string error;
        // Each row starts with an empty `error`, so a message left by the row before cannot
        // satisfy the comparison.
        EXPECT_FALSE(dap::ParseCommandLine(row.args, &error)) << ::testing::PrintToString(row.args);
        EXPECT_EQ(error, row.error) << ::testing::PrintToString(row.args);
    }
}

// Runs the built program, not just the parser. Help is compared with dap::UsageText() and the
// version with platform::kVersion, so editing either needs no change here; error output must stay
// empty.
TEST(DapProgram, HelpAndVersionPrintAndSucceed) {
    for (const char* help : {"-h", "--help"}) {
        const auto result = test_support::RunProcess(PONTIVA_DAP_PROGRAM, {help});
        EXPECT_EQ(result.exitCode, 0) << help;
        EXPECT_EQ(result.out, dap::UsageText()) << help;
        EXPECT_EQ(result.err, "") << help;
    }
    const auto version = test_support::RunProcess(PONTIVA_DAP_PROGRAM, {"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, std::string("pontiva-dap (Pontiva) ") + platform::kVersion + "\n");
    EXPECT_EQ(version.err, "");
}

// Checks the program's handling of a parser error with a few of the lines from the table above,
// whose message texts must be kept the same in both places.
TEST(DapProgram, BadUsageIsNamedInOneLineAndEndsWith64) {
    const std::vector<std::pair<Args, std::string>> rows = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"--port"}, "--port needs a value"},
        {{"--port=x"}, "--port needs a port number from 0 to 65535, not 'x'"},
        {{"--stdio", "--port", "1"}, "--stdio and --port exclude each other"},
        {{"extra"}, "unexpected argument extra"},
    };
    for (const auto& [args, error] : rows) {
        const std::string name = ::testing::PrintToString(args);
        const auto result = test_support::RunProcess(PONTIVA_DAP_PROGRAM, args);
        EXPECT_EQ(result.exitCode, 64) << name;
        // The parser's message fills the first line, after the program's name; the second line is
        // the fixed hint. Comparing the whole text rules out further output.
        EXPECT_EQ(result.err, "pontiva-dap: " + error + "\nTry 'pontiva-dap --help' for more information.\n") << name;
        // Without a port the program uses standard output for the protocol, so messages for people
        // belong on the error stream.
        EXPECT_EQ(result.out, "") << name;
    }
}

}  // namespace
