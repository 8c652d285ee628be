// The simulated target: the built-in program, stepping, breakpoints, the clock, the target-file format.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/kestrix_model.h"
#include "sim/target.h"
#include "sim/target_file.h"

namespace {

using sim::RunState;
using sim::SourceLocation;
using sim::Target;

// Drives the simulated target directly, without a socket or a client: a test builds a Target from
// a specification, steps it or advances it with Tick, and compares its location, variables and
// state. The specification is the built-in one or comes from the target-file parser, whose results
// and error texts the second half checks. Addresses follow one rule throughout: line n of a file
// lies at the file's base plus 4 * n. Error texts are compared whole, so a change of wording in
// the target or the parser has to be repeated here.
constexpr std::uint32_t kMainBase = 0x00010000;
constexpr std::uint32_t kMotorBase = 0x00020000;

SourceLocation At(const Target& target) { return target.Location().value_or(SourceLocation{"<down>", 0}); }

// A file that cannot be opened gives an empty string, so the comparisons below fail on content or
// line count.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(DefaultTarget, StartsStoppedAtTheFirstLineOfMain) {
    Target target(sim::DefaultTarget());
    EXPECT_EQ(target.state(), RunState::kStopped);
    EXPECT_EQ(At(target), (SourceLocation{"main.c", 44}));
    EXPECT_EQ(target.ProgramCounter(), kMainBase + 4 * 44);
    EXPECT_EQ(target.Variable("counter"), "0");
    // Being created stopped at the entry does not count as a start; Run and Start do.
    EXPECT_EQ(target.starts(), 0u);
}

TEST(DefaultTarget, FilesHaveAtLeastFiftyLinesAndTheirModules) {
    const sim::TargetSpec spec = sim::DefaultTarget();
    ASSERT_EQ(spec.files.size(), 2u);
    EXPECT_EQ(spec.files[0].name, "main.c");
    EXPECT_EQ(spec.files[0].module, "main");
    EXPECT_EQ(spec.files[1].name, "motor.c");
    // The module name differs from the file's stem. Breakpoints and symbols go by the module, so
    // `motor` alone is unknown to them.
    EXPECT_EQ(spec.files[1].module, "motor_c");
    for (const auto& file : spec.files) EXPECT_GE(file.lines, 50) << file.name;
}

// The shipped C sources are what the line tables describe: same length, and every code line is a
// statement, not a blank, a comment or a brace-only line other than a loop's end.
TEST(DefaultTarget, LineTablesMatchTheShippedSources) {
    const sim::TargetSpec spec = sim::DefaultTarget();
    for (std::size_t f = 0; f < spec.files.size(); ++f) {
        const std::string text = ReadFile(std::string(PONTIVA_SIM_TARGETS_DIR) + "/" + spec.files[f].name);
        std::vector<std::string> lines;
        std::istringstream in(text);
        // getline yields no extra empty line after a final line break, so the count equals the
        // number of lines an editor shows.
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        EXPECT_EQ(static_cast<int>(lines.size()), spec.files[f].lines) << spec.files[f].name;
        for (const auto& function : spec.functions) {
            // `function.file` is an index into `spec.files`, not a name.
            if (function.file != f) continue;
            for (const auto& code : function.lines) {
                // Line numbers count from 1 and the vector from 0. This has to stop the test
                // before the access below goes past the end.
                ASSERT_LE(code.line, static_cast<int>(lines.size()));
                const std::string& source = lines[static_cast<std::size_t>(code.line - 1)];
                const auto first = source.find_first_not_of(' ');
                // Also needed before the substr calls, which throw when the position is npos.
                ASSERT_NE(first, std::string::npos) << spec.files[f].name << ":" << code.line << " is blank";
                EXPECT_NE(source.substr(first, 2), "/*") << spec.files[f].name << ":" << code.line;
                EXPECT_NE(source.substr(first, 2), "//") << spec.files[f].name << ":" << code.line;
            }
        }
    }
}

TEST(DefaultTarget, BuiltInTextIsTheSampleFile) {
    // The two texts must match byte for byte, comments included, so they can only change together.
    EXPECT_EQ(sim::DefaultTargetText(), ReadFile(std::string(PONTIVA_SIM_TARGETS_DIR) + "/motor.target"));
}

// main.c:44 calls board_init (main.c:24), which calls motor_init (motor.c:19).
TEST(DefaultTarget, StepIntoOverAndOutEndInDifferentPlaces) {
    struct Case {
        const char* name;
        std::vector<std::string> steps;  // "into", "over", "out"
        SourceLocation end;
        // Active calls, with main alone counting as 1.
        std::size_t depth;
    };
    // The four "into" steps go through main.c:24, main.c:25 and one more line of board_init before
    // reaching motor.c:19 at depth 3. The call to motor_init is the last thing board_init does, so
    // leaving motor_init leaves board_init as well: the depth falls from 3 to 1 and the target
    // stands at main.c:45, whether by "out" or by stepping over the last line.
    const Case cases[] = {
        {"into enters board_init", {"into"}, {"main.c", 24}, 2},
        {"over runs board_init whole", {"over"}, {"main.c", 45}, 1},
        {"into twice reaches the next line", {"into", "into"}, {"main.c", 25}, 2},
        {"into three times enters motor.c", {"into", "into", "into", "into"}, {"motor.c", 19}, 3},
        {"out of motor_init returns past the call", {"into", "into", "into", "into", "out"}, {"main.c", 45}, 1},
        {"out of board_init returns to main", {"into", "out"}, {"main.c", 45}, 1},
        {"over inside motor.c stays there", {"into", "into", "into", "into", "over"}, {"motor.c", 20}, 3},
        {"over the last line returns to the caller",
         {"into", "into", "into", "into", "over", "over", "over"},
         {"main.c", 45},
         1},
        {"over the loop end jumps back", {"over", "over", "over", "over", "over", "over"}, {"main.c", 48}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Target target(sim::DefaultTarget());
        for (const std::string& step : c.steps) {
            // Any word other than "into" and "over" is taken as "out", so a misspelt step in the
            // table would not be noticed here.
            const bool done = step == "into"   ? target.StepInto()
                              : step == "over" ? target.StepOver()
                                               : target.StepOut();
            ASSERT_TRUE(done) << step;
            // A step is finished when the call returns, including a whole function run by
            // StepOver; no Tick is needed in between.
            ASSERT_EQ(target.state(), RunState::kStopped);
        }
        EXPECT_EQ(At(target), c.end);
        EXPECT_EQ(target.CallDepth(), c.depth);
    }
}

// Covers the three reasons for a refusal: no caller to return to, a running target and one that is
// down. A down target reports program counter 0 and no location.
TEST(DefaultTarget, StepsAreRefusedWhereADebuggerRefusesThem) {
    Target target(sim::DefaultTarget());
    EXPECT_FALSE(target.StepOut()) << "main has no caller";
    target.Run();
    EXPECT_FALSE(target.StepInto());
    EXPECT_FALSE(target.StepOver());
    target.ForceState(RunState::kDown);
    EXPECT_FALSE(target.StepInto());
    EXPECT_EQ(target.ProgramCounter(), 0u);
    EXPECT_FALSE(target.Location());
}

TEST(DefaultTarget, StepOverStopsAtABreakpointInsideTheCall) {
    Target target(sim::DefaultTarget());
    ASSERT_EQ(target.SetBreakpoint("motor_c", 20), "");
    // The step would end at main.c:45, but the breakpoint two calls deeper stops it first. It
    // still returns true: false means that the step was refused, not that it was cut short.
    ASSERT_TRUE(target.StepOver());
    EXPECT_EQ(At(target), (SourceLocation{"motor.c", 20}));
    EXPECT_EQ(target.state(), RunState::kStopped);
}

TEST(DefaultTarget, RunningStopsBeforeAnEnabledBreakpointOnly) {
    Target target(sim::DefaultTarget());
    ASSERT_EQ(target.SetBreakpoint("motor_c", 55), "");
    ASSERT_EQ(target.SetBreakpoint("main", 33), "");
    ASSERT_EQ(target.EnableBreakpoint("main", 33, false), "");
    target.Run();
    // Run from a stop counts as a start, and the variable `counter` follows that count.
    EXPECT_EQ(target.starts(), 1u);
    EXPECT_EQ(target.Variable("counter"), "1");
    sim::StopReason reason = sim::StopReason::kNone;
    int ticks = 0;
    // The bound of 1000 ticks ends the loop if the breakpoint is never hit; `reason` is then still
    // kNone and the check below fails.
    while (reason == sim::StopReason::kNone && ticks < 1000) {
        reason = target.Tick();
        ++ticks;
    }
    EXPECT_EQ(reason, sim::StopReason::kBreakpoint);
    EXPECT_EQ(At(target), (SourceLocation{"motor.c", 55}));
    EXPECT_EQ(target.Variable("cycles"), "1") << "the disabled breakpoint at main.c:33 was passed";
    // Running on from a breakpoint executes its line first, then stops there again a cycle later.
    target.Run();
    // Run counts again but goes on from where the target stood: `cycles` moves from 1 to 2 below,
    // where Start would have reset it.
    EXPECT_EQ(target.starts(), 2u);
    EXPECT_EQ(target.Tick(), sim::StopReason::kNone);
    reason = sim::StopReason::kNone;
    for (ticks = 0; reason == sim::StopReason::kNone && ticks < 1000; ++ticks) reason = target.Tick();
    EXPECT_EQ(reason, sim::StopReason::kBreakpoint);
    EXPECT_EQ(target.Variable("cycles"), "2");
}

TEST(DefaultTarget, StartRestartsFromTheEntryAndCountsStarts) {
    Target target(sim::DefaultTarget());
    target.Start();
    for (int i = 0; i < 40; ++i) target.Tick();
    target.Halt();
    EXPECT_EQ(target.state(), RunState::kStopped);
    // Shows that the 40 ticks got far enough to change `cycles`; without that, finding "0" after
    // the second Start would prove nothing.
    EXPECT_NE(target.Variable("cycles"), "0");
    target.Start();
    EXPECT_EQ(target.state(), RunState::kRunning);
    EXPECT_EQ(At(target), (SourceLocation{"main.c", 44}));
    EXPECT_EQ(target.Variable("cycles"), "0") << "a start begins with fresh variables";
    EXPECT_EQ(target.Variable("counter"), "2") << "but counts the starts";
    target.Run();  // already running: not a start
    EXPECT_EQ(target.starts(), 2u);
}

// kestrix-sim --script-halts: a "do" script restarts the program and leaves it halted at its entry.
TEST(DefaultTarget, AScriptThatHaltsLeavesTheTargetAtItsEntry) {
    for (const bool halts : {false, true}) {
        sim::KestrixModel model(sim::DefaultTarget());
        model.SetScriptHalts(halts);
        // Moves off the entry line first, so that finding main.c:44 afterwards proves the restart.
        // A step is not a start, hence the count of 1 below.
        ASSERT_TRUE(model.target().StepOver());
        model.ExecuteCommandLine("do start");
        EXPECT_EQ(model.target().state(), halts ? RunState::kStopped : RunState::kRunning) << halts;
        EXPECT_EQ(At(model.target()), (SourceLocation{"main.c", 44})) << halts;
        EXPECT_EQ(model.target().starts(), 1u) << halts;
        EXPECT_EQ(model.message().text, "script start started") << halts;
    }
}

// These methods return an empty string on success and otherwise the text of the error.
TEST(DefaultTarget, BreakpointsNeedAKnownModuleAndALineWithCode) {
    Target target(sim::DefaultTarget());
    EXPECT_EQ(target.SetBreakpoint("motor", 19), "unknown module 'motor'");
    EXPECT_EQ(target.SetBreakpoint("motor_c", 18), "no code at line 18 of motor.c");
    EXPECT_EQ(target.SetBreakpoint("motor_c", 19), "");
    // The second call adds no second entry: one delete removes the breakpoint, and the next finds
    // nothing.
    EXPECT_EQ(target.SetBreakpoint("motor_c", 19), "") << "setting twice is fine";
    EXPECT_EQ(target.EnableBreakpoint("main", 44, true), "no breakpoint at line 44 of main.c");
    EXPECT_EQ(target.DeleteBreakpoint("motor_c", 19), "");
    EXPECT_EQ(target.DeleteBreakpoint("motor_c", 19), "no breakpoint at line 19 of motor.c");
    EXPECT_TRUE(target.Breakpoints().empty());
}

TEST(DefaultTarget, AddressesMapToLinesAndSymbols) {
    Target target(sim::DefaultTarget());
    EXPECT_EQ(target.SourceOfAddress(kMotorBase + 4 * 55), (SourceLocation{"motor.c", 55}));
    EXPECT_EQ(target.SourceOfAddress(kMotorBase + 4 * 54 + 2), (SourceLocation{"motor.c", 53}))
        << "an address between code lines belongs to the code line below it";
    EXPECT_FALSE(target.SourceOfAddress(0));
    EXPECT_FALSE(target.SourceOfAddress(kMotorBase + 4 * 10)) << "before the first code line";
    EXPECT_FALSE(target.SourceOfAddress(0xFFFFFFFF));
    EXPECT_EQ(target.LookupSymbol("\\motor_c\\1"), kMotorBase + 4 * 19);
    EXPECT_EQ(target.LookupSymbol("\\main\\1"), kMainBase + 4 * 24);
    EXPECT_EQ(target.LookupSymbol("\\main\\45"), kMainBase + 4 * 45);
    // A function's symbol is the address of its first code line, with or without the module in
    // front.
    EXPECT_EQ(target.LookupSymbol("\\motor_c\\motor_step"), kMotorBase + 4 * 53);
    EXPECT_EQ(target.LookupSymbol("motor_step"), kMotorBase + 4 * 53);
    for (const char* unknown : {"\\motor\\1", "\\motor_c\\999", "\\main", "", "\\", "\\\\1", "nosuch"})
        EXPECT_FALSE(target.LookupSymbol(unknown)) << unknown;
}

TEST(TargetFile, ReadsTheDocumentedFormat) {
    const char* text = R"(
# two files
file a.c module a base 0x100 lines 20
file b.c module b_c base 0x200
variable x 5
variable label hello world
starts x
entry go
state down
selection b.c 3
function go a.c
  2 set label bye now; add x 2
  3 call helper
  4 goto 2
function helper b.c
  3 min x 4; max x 1
  5 return
)";
    std::string error;
    auto spec = sim::ParseTargetFile(text, &error);
    ASSERT_TRUE(spec) << error;
    // The last code line of b.c is its `5 return`.
    EXPECT_EQ(spec->files[1].lines, 5) << "a file without a line count ends at its last code line";
    EXPECT_EQ(spec->initialState, RunState::kDown);
    Target target(*spec);
    EXPECT_EQ(target.state(), RunState::kDown);
    target.Run();  // from down: starts at the entry
    EXPECT_EQ(target.Variable("label"), "hello world");
    // x was declared as 5, but `starts x` makes it the start counter, so the first start sets it
    // to 1.
    EXPECT_EQ(target.Variable("x"), "1") << "the starts variable counts starts";
    target.Tick();
    EXPECT_EQ(target.Variable("label"), "bye now");
    // One tick executes all statements of a line: the label is set and x goes from 1 to 3.
    EXPECT_EQ(target.Variable("x"), "3");
    target.Tick();
    EXPECT_EQ(At(target), (SourceLocation{"b.c", 3}));
    target.Tick();
    // `min` caps and `max` raises: min(3, 4) is 3 and max(3, 1) is 3, so x is unchanged.
    EXPECT_EQ(target.Variable("x"), "3");
    target.Tick();  // return
    EXPECT_EQ(At(target), (SourceLocation{"a.c", 4}));
    target.Tick();
    EXPECT_EQ(At(target), (SourceLocation{"a.c", 2}));
}

TEST(TargetFile, ReportsTheLineOfEachMistake) {
    struct Case {
        const char* text;
        const char* error;
    };
    // An empty error marks a text that must be accepted. Mistakes seen while reading a line carry
    // its number; those that need the whole file, such as a call to an unknown function, do not,
    // because a function may be called before it is defined. The limits are tested on both sides.
    // Nine lines from 0xFFFFFFD8 put the last at 0xFFFFFFFC, which just fits, while from
    // 0xFFFFFFF0 they do not. Ten lines from 0x100 end at 0x12C, so a second file may begin there
    // but not at 0x120.
    const Case cases[] = {
        {"", "no file declared"},
        {"file a.c module a base 0x10\nfunction main a.c\n 1\n", ""},
        {"file a.c module a base zz\n", "line 1: bad base address zz"},
        {"file a.c module a\n", "line 1: file needs NAME module MODULE base ADDRESS [lines N]"},
        {"file a.c module a base 1\nfile a.c module b base 2\n", "line 2: file a.c declared twice"},
        {"file a.c module a base 1\nfile b.c module a base 2\n", "line 2: module a declared twice"},
        {"file a.c module a base 1\n 3\n", "line 2: code line outside a function"},
        {"file a.c module a base 1\nfunction main b.c\n", "line 2: unknown file b.c"},
        {"file a.c module a base 1\nfunction main a.c\n 1 call x; set y 2\n",
         "line 3: call, goto and return must come last"},
        {"file a.c module a base 1\nfunction main a.c\n 1 jump 3\n", "line 3: unknown statement jump"},
        {"file a.c module a base 1\nfunction main a.c\n 1\n 1\n", "line 4: line 1 of a.c has code twice"},
        {"file a.c module a base 1\nfunction main a.c\n 1 call nobody\n", "function main calls unknown nobody"},
        {"file a.c module a base 1\nfunction main a.c\n 1 goto 7\n",
         "function main jumps to line 7, which is not one of its lines"},
        {"file a.c module a base 1\nfunction other a.c\n 1\n", "entry function main not defined"},
        {"file a.c module a base 1 lines 3\nfunction main a.c\n 5\n", "file a.c has code at line 5 beyond its 3 lines"},
        {"file a.c module a base 1\nfunction main a.c\n 1\nwhatever\n", "line 4: unknown statement whatever"},
        {"file a.c module a base 1\nfunction main a.c\nfunction f a.c\n 1\n", "function main has no code line"},
        {"file a.c module a base 1\nfunction main a.c\n 1x\n", "line 3: bad line number"},
        {"file a.c module a base 0xFFFFFFF0 lines 9\nfunction main a.c\n 1\n",
         "file a.c reaches beyond the address space"},
        {"file a.c module a base 0xFFFFFFD8 lines 9\nfunction main a.c\n 1\n", ""},
        {"file a.c module a base 0x100 lines 10\nfile b.c module b base 0x120\nfunction main a.c\n 1\n"
         "function f b.c\n 1\n",
         "file b.c overlaps the addresses of a.c"},
        {"file a.c module a base 0x100 lines 10\nfile b.c module b base 0x12C\nfunction main a.c\n 1\n"
         "function f b.c\n 1\n",
         ""},
    };
    for (const Case& c : cases) {
        std::string error;
        auto spec = sim::ParseTargetFile(c.text, &error);
        // Holds in both directions: an accepted text must have an empty error in the table, a
        // refused one must not.
        EXPECT_EQ(spec.has_value(), std::string(c.error).empty()) << c.text;
        if (!spec) {
            EXPECT_EQ(error, c.error) << c.text;
        }
    }
}

TEST(TargetFile, EveryBadLineIsNamedOnce) {
    // The body of a refused function is not reported again line by line.
    const char* text =
        "file a.c module a base zz\nfunction main b.c\n 1 jump\n 2\nwhatever\nfile b.c module b base 1\n";
    std::string error;
    EXPECT_FALSE(sim::ParseTargetFile(text, &error));
    EXPECT_EQ(error, "line 1: bad base address zz\nline 2: unknown file b.c\nline 5: unknown statement whatever");

    const std::string path = testing::TempDir() + "/bad_lines.target";
    {
        std::ofstream out(path);
        out << "file a.c module a base 1\nnonsense\nfunction main a.c\n 1 add\n";
    }
    EXPECT_FALSE(sim::LoadTargetFile(path, &error));
    EXPECT_EQ(error,
              path + ": line 2: unknown statement nonsense\n" + path + ": line 4: add needs a variable and a number");
}

TEST(TargetFile, LoadNamesTheFileThatCannotBeRead) {
    std::string error;
    EXPECT_FALSE(sim::LoadTargetFile("no/such/file.target", &error));
    EXPECT_EQ(error, "cannot read no/such/file.target: No such file or directory");
    // `error` still holds the text of the failed load, so the result is judged by `spec`.
    auto spec = sim::LoadTargetFile(std::string(PONTIVA_SIM_TARGETS_DIR) + "/motor.target", &error);
    ASSERT_TRUE(spec) << error;
    EXPECT_EQ(spec->files.size(), 2u);
}

#ifndef _WIN32  // devices, FIFOs and symbolic links by a name are Linux's
// Only regular files under the size bound are read: a device never ends, a FIFO would block before
// the simulator listens, a folder has no text.
TEST(TargetFile, OnlyRegularFilesUnderTheBoundAreRead) {
    std::string pattern = (std::filesystem::temp_directory_path() / "pontiva-target-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string dir = pattern;
    const std::string fifo = dir + "/fifo.target";
    // Nobody opens this FIFO for writing. A loader that opened it the usual way before checking
    // its type would block here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = dir + "/big.target";
    {
        std::ofstream out(big);
        const std::string comment = "# " + std::string(1000, 'x') + "\n";
        // Each line has 1003 bytes, and writing goes on until the total exceeds the bound. As the
        // file holds nothing but comments, its size is the reason it is refused with.
        for (std::size_t written = 0; written <= sim::kMaxTargetFileBytes; written += comment.size()) out << comment;
    }
    const std::string link = dir + "/zero.target";
    // The link's own name looks like an ordinary target file, so the check has to follow it to the
    // device. The error names the link, not what it points to.
    ASSERT_EQ(::symlink("/dev/zero", link.c_str()), 0);
    struct Case {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {"/dev/zero", "/dev/zero: not a regular file"},
        {link, link + ": not a regular file"},
        {fifo, fifo + ": not a regular file"},
        {dir, dir + ": not a regular file"},
        {big, big + ": larger than " + std::to_string(sim::kMaxTargetFileBytes) + " bytes"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(sim::LoadTargetFile(c.path, &error)) << c.path;
        EXPECT_EQ(error, c.error);
    }
    // remove_all deletes the symbolic link itself and does not follow it to /dev/zero.
    std::filesystem::remove_all(dir);
}
#endif

}  // namespace
