// Every program follows one command-line convention: -h/--help and --version succeed and print to
// stdout, the version is the same everywhere, and a tool names an unknown option and exits 64.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "platform/version.h"
#include "tests/support/process.h"

namespace {

using ::testing::HasSubstr;

// Runs the command-line programs as child processes and checks exit status, stdout and stderr for
// the help, version and unknown-option cases. Programs() supplies one row per program, and the
// tests loop over these rows, so a new program is covered by adding a row there. The name is part
// of the checks: it must be the exact text the program prints for itself, since the version and
// error lines are built from it.
struct Program {
    std::string name;
    std::string path;
    bool rejectsUnknownOptions;  // pontiva ignores unknown switches, as its command line always has
};

std::vector<Program> Programs() {
    std::vector<Program> programs = {{"kestrix-sim", KESTRIX_SIM_PROGRAM, true}, {"ksx", KSX_PROGRAM, true}};
#ifdef PONTIVA_DAP_PROGRAM
    programs.push_back({"pontiva-dap", PONTIVA_DAP_PROGRAM, true});
#endif
#ifdef EC_STANDIN_PROGRAM
    programs.push_back({"ec-standin", EC_STANDIN_PROGRAM, true});
#endif
#ifdef PONTIVA_PROGRAM
    programs.push_back({"pontiva", PONTIVA_PROGRAM, false});
#endif
    return programs;
}

TEST(CommandLineConvention, HelpAndVersionSucceedOnStdout) {
    for (const Program& program : Programs()) {
        SCOPED_TRACE(program.name);
        for (const char* help : {"-h", "--help"}) {
            const auto result = test_support::RunProcess(program.path, {help});
            EXPECT_EQ(result.exitCode, 0) << help;
            EXPECT_THAT(result.out, HasSubstr(program.name)) << help;
            EXPECT_EQ(result.err, "") << help;
        }
        const auto version = test_support::RunProcess(program.path, {"--version"});
        EXPECT_EQ(version.exitCode, 0);
        EXPECT_EQ(version.out, program.name + " (Pontiva) " + platform::kVersion + "\n");
    }
}

#ifdef PONTIVA_PROGRAM
// Help and version need no display: they are answered before Qt starts.
TEST(CommandLineConvention, PontivaAnswersHelpAndVersionWithoutADisplay) {
    // QT_QPA_PLATFORM is removed as well, because a value such as offscreen would let Qt start
    // without a display and hide the difference. env changes only the child's environment.
    for (const char* option : {"--help", "--version"}) {
        const auto result = test_support::RunProcess("/usr/bin/env", {"-u", "QT_QPA_PLATFORM", "-u", "DISPLAY", "-u",
                                                                      "WAYLAND_DISPLAY", PONTIVA_PROGRAM, option});
        EXPECT_EQ(result.exitCode, 0) << option << result.err;
        EXPECT_THAT(result.out, HasSubstr("pontiva")) << option;
    }
}
#endif

TEST(CommandLineConvention, AnUnknownOptionIsNamedAndEndsWith64) {
    for (const Program& program : Programs()) {
        if (!program.rejectsUnknownOptions) continue;
        SCOPED_TRACE(program.name);
        // Both spellings must give the same message: for --bogus=1 the report names --bogus,
        // without the value.
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"--bogus"}, {"--bogus=1"}}) {
            const auto result = test_support::RunProcess(program.path, args);
            EXPECT_EQ(result.exitCode, 64);
            EXPECT_EQ(result.err, program.name + ": unknown option --bogus\nTry '" + program.name +
                                      " --help' for more information.\n");
            EXPECT_EQ(result.out, "");
        }
    }
}

}  // namespace
