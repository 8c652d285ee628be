// The debug commands against the simulator: the remote calls each one makes, in order, its log
// lines, its prompts and its result.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "link/wire.h"
#include "platform/codepage.h"
#include "platform/com/bstr.h"
#include "tests/debugger/debugger_fixture.h"

namespace debugger_test {
namespace {

using platform::MessageAnswer;
using platform::MessageButtons;
using platform::MessageIcon;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The reads that a synchronise makes on a stopped target, in this order. On a running target it
// stops after "read state", as the Start tests show, so this list fits only where the target is
// expected to stand still.
const std::vector<std::string> kSynchronizeStopped = {"read state", "read pc", "source"};

// Takes the first list by value and appends to that copy, so shared constants such as
// kSynchronizeStopped stay unchanged and calls can be nested to build longer sequences.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A null bstrVal counts as empty text, and the length comes from SysStringLen rather than from a
// terminator. The variant must hold a BSTR, because the function does not look at vt itself; the
// tests check vt first.
std::u16string BstrText(const com::VARIANT& v) {
    return v.bstrVal ? std::u16string(com::AsUtf16(v.bstrVal), com::SysStringLen(v.bstrVal)) : std::u16string();
}

// Text is valid exactly when sanitising leaves it unchanged, since an invalid byte would have been
// replaced.
bool IsValidUtf8(const std::string& text) { return platform::SanitizeNarrow(text) == text; }

// ---- Start --------------------------------------------------------------------------------------

struct StartCase {
    const char* script;
    const char* commandLine;
};

class StartTest : public DebuggerTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartTest, WithASessionRunsTheScriptAndSynchronises) {
    // The simulator has to be in place before Connect opens the session. The expected lists hold
    // no attach call and no line from connecting, so they cover only what the command under test
    // does after Connect.
    UseSimulator();
    Connect();
    app.m_strScript = GetParam().script;
    EXPECT_EQ(debugger().Start(), 1);
    // The script starts the target, so the state read afterwards is Running.
    EXPECT_THAT(Calls(), ElementsAre(std::string("command ") + GetParam().commandLine, "read state"));
    EXPECT_THAT(frame.Lines(), IsEmpty());
    EXPECT_EQ(debugger().m_nState, Running);
    // The counter is read from the simulated target itself, so the test sees the effect of the
    // script and not just the text of the command that was sent.
    EXPECT_EQ(kestrix->Target().counter, 1u);
}

INSTANTIATE_TEST_SUITE_P(Scripts, StartTest,
                         ::testing::Values(StartCase{"", "do start"}, StartCase{"boot.cmm", "do boot.cmm"}));

// Without a session, Start attaches and synchronises first, and the target is still stopped at
// that point, hence the full three reads. Only then does the script run, and the second
// synchronise ends after "read state" because the target is now running.
TEST_F(DebuggerTest, StartWithoutASessionOpensOneFirst) {
    UseSimulator();
    EXPECT_EQ(debugger().Start(), 1);
    EXPECT_THAT(Calls(),
                ElementsAreArray(Join(Join({"attach 1"}, kSynchronizeStopped), {"command do start", "read state"})));
    EXPECT_EQ(debugger().m_nState, Running);
    EXPECT_EQ(frame.Lines().front(), "CDebugger::Init: Modul: \"\"");
}

TEST_F(DebuggerTest, StartWithoutASessionSendsNothingWhenTheUserCancels) {
    UseSimulator();
    kestrix->AddFault(sim::Fault::Refuse({0, 0, 0, 0}));
    // The box appears inside Start, so its answer must be queued before the call. After Cancel,
    // Start returns 0 and not even an attach shows up among the calls.
    desktop().QueueAnswers({MessageAnswer::Cancel});
    EXPECT_EQ(debugger().Start(), 0);
    EXPECT_EQ(desktop().Boxes().size(), 1u);
    EXPECT_THAT(Calls(), IsEmpty());
}

// ---- Break and the steps ------------------------------------------------------------------------

TEST_F(DebuggerTest, BreakHaltsARunningTargetAndSynchronises) {
    UseSimulator();
    Connect();
    // Both sides are set by hand: the simulated target runs, and the debugger's own m_nState says
    // so too. The debugger's copy is separate from the target's state, so forcing one does not
    // stand for the other.
    kestrix->ForceState(sim::RunState::kRunning);
    debugger().m_nState = Running;
    EXPECT_EQ(debugger().Break(), 1);
    EXPECT_THAT(frame.Lines(), ElementsAre("CDebugger::Break"));
    EXPECT_THAT(Calls(), ElementsAreArray(Join({"halt"}, kSynchronizeStopped)));
    EXPECT_EQ(debugger().m_nState, Stopped);
    EXPECT_EQ(kestrix->Target().state, sim::RunState::kStopped);
}

// No simulator and no Connect here: Break still logs, returns 1 and sets Stopped, so neither its
// result nor the state proves that a target was halted.
TEST_F(DebuggerTest, BreakWithoutASessionStillSetsStopped) {
    EXPECT_EQ(debugger().Break(), 1);
    EXPECT_EQ(debugger().m_nState, Stopped);
    EXPECT_THAT(frame.Lines(), ElementsAre("CDebugger::Break"));
}

struct StepCase {
    const char* name;
    std::function<int(CDebugger&)> step;
    const char* logLine;
    // Compared only in the Stopped rows; in the other states no call at all is expected.
    const char* firstCall;
    // The value in the table of steps is a placeholder, which StepCases overwrites for each state
    // it covers.
    DebuggerState state;
};

// GoogleTest finds PrintTo through the namespace of the parameter's type, so it must stay beside
// StepCase. It makes a failing row readable, which the std::function member would otherwise
// prevent.
void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name << " in state " << c.state; }

class StepTest : public DebuggerTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(StepTest, ActsOnlyWhenStopped) {
    const StepCase& c = GetParam();
    UseSimulator();
    Connect();
    // Only the debugger's copy of the state changes; the simulated target stays stopped after
    // Connect. A step that sends nothing was therefore held back by m_nState, not refused by the
    // target.
    debugger().m_nState = c.state;
    EXPECT_EQ(c.step(debugger()), 1);
    EXPECT_THAT(frame.Lines(), ElementsAre(c.logLine));
    // A step returns 1 and writes its log line in every state tested. What differs is the traffic:
    // when stopped, the step call is followed by a synchronise; otherwise nothing is sent and the
    // state stays as it was.
    if (c.state == Stopped) {
        EXPECT_THAT(Calls(), ElementsAreArray(Join({c.firstCall}, kSynchronizeStopped)));
    } else {
        EXPECT_THAT(Calls(), IsEmpty());
        EXPECT_EQ(debugger().m_nState, c.state);
    }
}

std::vector<StepCase> StepCases() {
    // Log lines are compared exactly, so the space at the end of the StepOver line matters.
    // StepOut differs from the other two in that it goes out as a command line instead of a step
    // call.
    const StepCase steps[] = {
        {"StepInto", [](CDebugger& d) { return d.StepInto(); }, "CDebugger::StepInto", "step 1", Stopped},
        {"StepOver", [](CDebugger& d) { return d.StepOver(); }, "CDebugger::StepOver ", "step 129", Stopped},
        {"StepOut", [](CDebugger& d) { return d.StepOut(); }, "CDebugger::StepOut", "command Go.Up", Stopped},
    };
    // Crosses the three steps with the four states, giving twelve rows. Each row is a copy of its
    // step with just the state replaced.
    std::vector<StepCase> cases;
    for (const StepCase& s : steps) {
        for (DebuggerState state : {Stopped, Running, Down, NotConnected}) {
            StepCase c = s;
            c.state = state;
            cases.push_back(c);
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(StepsInEachState, StepTest, ::testing::ValuesIn(StepCases()));

TEST_F(DebuggerTest, StepsMoveThroughTheProgram) {
    UseSimulator();
    Connect();
    // The steps build on each other: each starts where the one before stopped, so reordering them
    // changes the expected lines. Each also has to leave the debugger in Stopped, or the next
    // would send nothing and the line would not move.
    debugger().StepInto();  // main.c:44 calls board_init
    EXPECT_EQ(debugger().m_strSourceFile, "main.c");
    EXPECT_EQ(debugger().m_nLine, 24);
    debugger().StepOut();  // back in main, after the call
    EXPECT_EQ(debugger().m_nLine, 45);
    debugger().StepOver();  // over motor_start
    EXPECT_EQ(debugger().m_nLine, 48);
    EXPECT_EQ(debugger().m_nState, Stopped);
}

// ---- Breakpoints --------------------------------------------------------------------------------

// A target whose files declare the given modules, each with code at lines 1 and 42.
std::string TargetWithModules(const std::vector<std::pair<std::string, std::string>>& files) {
    // Builds the simulator's program text: first the files, then the entry, then one function per
    // file. At least one file is needed, because the entry names f0, the function of the first
    // file; that is also where the target stands after Connect.
    std::string text;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Bases are 0x10000 apart and written in decimal, so the first file gets 65536 and the
        // second 131072, and files of 60 lines each have their own range.
        const std::string base = std::to_string((i + 1) * 0x10000);
        text += "file " + files[i].first + " module " + files[i].second + " base " + base + " lines 60\n";
    }
    text += "entry f0\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        text += "function f" + std::to_string(i) + " " + files[i].first + "\n    1\n    42\n";
    }
    return text;
}

struct ModuleCase {
    const char* path;
    std::vector<std::pair<std::string, std::string>> files;  // what KESTRIX knows: file, module
    // The symbols asked for, in order and without the "lookup " prefix. The list ends at the first
    // one found, so a second entry means that the first was unknown.
    std::vector<std::string> lookups;
    const char* commandLine;
    // True when no lookup succeeds. The command is then still sent, with an empty module name, and
    // a second box shows KESTRIX's refusal.
    bool moduleBox;
};

void PrintTo(const ModuleCase& c, std::ostream* os) { *os << c.path; }

class FindModuleTest : public DebuggerTest, public ::testing::WithParamInterface<ModuleCase> {};

TEST_P(FindModuleTest, ChecksTheModuleAndSendsTheCommand) {
    const ModuleCase& c = GetParam();
    UseSimulator(TargetWithModules(c.files));
    Connect();

    const int result = debugger().AddBreakpoint(c.path, 42);

    // The whole conversation is fixed: the lookups, a bare print, the breakpoint command, then the
    // read of its message. The message must be read last, since it decides between success and
    // failure.
    std::vector<std::string> expected;
    for (const auto& symbol : c.lookups) expected.push_back("lookup " + symbol);
    expected.push_back("command print");
    expected.push_back(std::string("command ") + c.commandLine);
    expected.push_back("read message");
    EXPECT_THAT(Calls(), ElementsAreArray(expected));
    // Both lines are logged whether or not the module was found, so the log alone does not tell if
    // the breakpoint was set.
    EXPECT_THAT(
        frame.Lines(),
        ElementsAre("CDebugger::AddBreakpoint : Filename: '" + std::string(c.path) + "' Line: 42", c.commandLine));
    const auto boxes = desktop().Boxes();
    if (c.moduleBox) {
        // The count is asserted before indexing, so a missing box ends the test instead of reading
        // past the end of the list.
        ASSERT_GE(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Module for File " + std::string(c.path) + " not found!");
        EXPECT_EQ(boxes[0].caption, "Notification");
        EXPECT_EQ(boxes[0].icon, MessageIcon::Information);
        EXPECT_EQ(boxes[0].buttons, MessageButtons::Ok);
        // KESTRIX refuses a location without a module.
        ASSERT_EQ(boxes.size(), 2u);
        // The expected text is taken from the simulator's own message, so the test does not depend
        // on how the simulator words its refusal.
        EXPECT_EQ(boxes[1].text, "Message from KESTRIX:  \n" + kestrix->Target().message.text);
        EXPECT_EQ(result, 0);
    } else {
        EXPECT_THAT(boxes, IsEmpty());
        EXPECT_EQ(result, 1);
        EXPECT_EQ(kestrix->Target().breakpoints.size(), 1u);
    }
}

// The module name is the file name in lower case without its last extension; if that is unknown,
// the extension is joined on with an underscore. So Motor.C asks for \motor\1, then \motor_c\1.
// Letters outside ASCII are lowered too, and only the last dot splits: ÜBER.Ä.C becomes über.ä.
// The line in the lookup is always 1, whatever line the breakpoint is for.
INSTANTIATE_TEST_SUITE_P(
    Paths, FindModuleTest,
    ::testing::Values(
        ModuleCase{"C:\\src\\Motor.C", {{"Motor.C", "motor"}}, {"\\motor\\1"}, "b.s \\motor\\42", false},
        ModuleCase{
            "C:\\src\\Motor.C", {{"motor.c", "motor_c"}}, {"\\motor\\1", "\\motor_c\\1"}, "b.s \\motor_c\\42", false},
        ModuleCase{"main.c", {{"main.c", "main"}}, {"\\main\\1"}, "b.s \\main\\42", false},
        ModuleCase{"C:\\src\\main", {{"main", "main"}}, {"\\main\\1"}, "b.s \\main\\42", false},
        ModuleCase{"C:\\src\\a.b\\main.c", {{"main.c", "main"}}, {"\\main\\1"}, "b.s \\main\\42", false},
        ModuleCase{"C:\\proj.old\\main", {{"main.c", "main"}}, {"\\\\1", "\\_c\\1"}, "b.s \\\\42", true},
        ModuleCase{"C:\\src\\gear.c", {{"main.c", "main"}}, {"\\gear\\1", "\\gear_c\\1"}, "b.s \\\\42", true},
        ModuleCase{"C:\\Quellen\\MOTÖR.C", {{"motör.c", "motör"}}, {"\\motör\\1"}, "b.s \\motör\\42", false},
        ModuleCase{"D:\\ÄLTER\\ÜBER.Ä.C", {{"über.ä.c", "über.ä"}}, {"\\über.ä\\1"}, "b.s \\über.ä\\42", false}));

struct BreakpointCase {
    const char* name;
    std::function<int(CDebugger&, std::string, std::int32_t)> operation;
    const char* command;
    std::size_t breakpointsAfter;
    // Not compared after the remove, which leaves no breakpoint to look at.
    bool enabledAfter;
};

TEST_F(DebuggerTest, TheFourBreakpointOperationsSendTheirCommands) {
    UseSimulator();
    Connect();
    // The order is part of the test, because the operations share one simulated target: the
    // breakpoint that the first row adds is disabled, enabled and finally removed by the rows
    // after it.
    const BreakpointCase cases[] = {
        {"AddBreakpoint", [](CDebugger& d, std::string f, std::int32_t l) { return d.AddBreakpoint(f, l); }, "b.s", 1,
         true},
        {"DisableBreakpoint", [](CDebugger& d, std::string f, std::int32_t l) { return d.DisableBreakpoint(f, l); },
         "b.dis", 1, false},
        {"EnableBreakpoint", [](CDebugger& d, std::string f, std::int32_t l) { return d.EnableBreakpoint(f, l); },
         "b.en", 1, true},
        {"RemoveBreakpoint", [](CDebugger& d, std::string f, std::int32_t l) { return d.RemoveBreakpoint(f, l); },
         "b.d", 0, false},
    };
    for (const BreakpointCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties what the previous operation recorded, so the exact comparisons below see one
        // operation at a time. The breakpoint itself stays on the target, as the next row needs
        // it.
        ClearAll();
        EXPECT_EQ(c.operation(debugger(), "C:\\src\\motor.c", 46), 1);
        const std::string commandLine = std::string(c.command) + " \\motor_c\\46";
        EXPECT_THAT(
            frame.Lines(),
            ElementsAre("CDebugger::" + std::string(c.name) + " : Filename: 'C:\\src\\motor.c' Line: 46", commandLine));
        // Both lookups are repeated for each operation: \motor\1 fails and \motor_c\1 succeeds
        // every time, so the debugger does not remember the module it found before.
        EXPECT_THAT(Calls(), ElementsAre("lookup \\motor\\1", "lookup \\motor_c\\1", "command print",
                                         "command " + commandLine, "read message"));
        EXPECT_THAT(desktop().Boxes(), IsEmpty());
        const auto breakpoints = kestrix->Target().breakpoints;
        ASSERT_EQ(breakpoints.size(), c.breakpointsAfter);
        if (!breakpoints.empty()) {
            EXPECT_EQ(breakpoints[0].enabled, c.enabledAfter);
        }
    }
}

TEST_F(DebuggerTest, AnErrorMessageFailsTheCommandAndIsShownCut) {
    // A file name long enough that KESTRIX's "no code at line 10 of ..." runs past 127 bytes, cut
    // inside a two-byte character.
    std::string longName;
    for (int i = 0; i < 80; ++i) longName += "ä";
    longName += ".c";
    UseSimulator(TargetWithModules({{longName, "long_c"}}));
    Connect();

    EXPECT_EQ(debugger().AddBreakpoint("C:\\src\\long.c", 10), 0);

    const std::string message = kestrix->Target().message.text;
    ASSERT_EQ(kestrix->Target().message.type, wire::kMessageTypeError);
    ASSERT_GT(message.size(), 127u);
    // The room is 127 bytes, but byte 127 is the first half of a two-byte character. The whole
    // character is dropped, which leaves 126 bytes of valid UTF-8.
    const std::string shown = platform::CutAtCharBoundary(message, 127);
    EXPECT_EQ(shown.size(), 126u);
    ASSERT_EQ(desktop().Boxes().size(), 1u);
    const auto box = desktop().Boxes()[0];
    EXPECT_EQ(box.text, "Message from KESTRIX:  \n" + shown);
    EXPECT_TRUE(IsValidUtf8(box.text));
    EXPECT_EQ(box.caption, "Notification");
    EXPECT_EQ(box.icon, MessageIcon::Information);
    EXPECT_EQ(box.buttons, MessageButtons::Ok);
}

TEST_F(DebuggerTest, SymbolTextIsCutToItsRoom) {
    UseSimulator();
    Connect();
    const std::string module(130, 'm');
    EXPECT_EQ(debugger().AddBreakpoint("C:\\src\\" + module + ".c", 1), 0);
    // The full symbol would be a backslash, 130 letters and "\1", 133 characters in all. Cut to
    // 127, it keeps the backslash and 126 letters. The "_c" of the second attempt lies beyond the
    // cut, so both lookups come out the same, while the box still shows the uncut path.
    const std::string cut = "\\" + std::string(126, 'm');
    EXPECT_EQ(Calls().at(0), "lookup " + cut);
    EXPECT_EQ(Calls().at(1), "lookup " + cut);
    EXPECT_EQ(desktop().BoxTexts().at(0), "Module for File C:\\src\\" + module + ".c not found!");
}

TEST_F(DebuggerTest, AMessageLeftBeforeTheCommandDoesNotCount) {
    UseSimulator();
    Connect();
    // Only the message that the command leaves is read.
    kestrix->SetMessage({wire::kMessageTypeError, "stale"});
    EXPECT_EQ(debugger().AddBreakpoint("motor.c", 46), 1);
    EXPECT_THAT(desktop().Boxes(), IsEmpty());
}

// ---- Values and watches -------------------------------------------------------------------------

TEST_F(DebuggerTest, GetValueReturnsTheMessageTextAsABstr) {
    UseSimulator();
    Connect();
    kestrix->SetVariable("counter", "17");
    com::VARIANT value;
    EXPECT_EQ(debugger().GetValue("counter", &value), 1);
    EXPECT_EQ(value.vt, com::VT_BSTR);
    EXPECT_EQ(BstrText(value), u"17");
    // The command line is logged before the method's own name. Unlike the breakpoint commands,
    // GetValue sends no bare print ahead of its command.
    EXPECT_THAT(frame.Lines(), ElementsAre("print v.value(counter)", "CDebugger::GetValue"));
    EXPECT_THAT(Calls(), ElementsAre("command print v.value(counter)", "read message"));
    // The string now belongs to the caller, who has to release it with VariantClear.
    com::VariantClear(&value);
}

struct ValueCase {
    const char* name;
    std::string stored;    // what KESTRIX holds
    std::u16string shown;  // what the variant receives
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}
std::u16string Repeat16(const std::u16string& s, int n) {
    std::u16string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

class ValueTextTest : public DebuggerTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(ValueTextTest, FitsTheRoomAndTheCharset) {
    UseSimulator();
    Connect();
    kestrix->SetVariable("speed", GetParam().stored);
    com::VARIANT value;
    // The variant starts out as a number, so the test shows that GetValue replaces both the type
    // and the content, even when the stored text is empty.
    value.vt = com::VT_I4;
    value.lVal = 12345;
    EXPECT_EQ(debugger().GetValue("speed", &value), 1);
    EXPECT_EQ(value.vt, com::VT_BSTR);
    EXPECT_EQ(BstrText(value), GetParam().shown);
    com::VariantClear(&value);
}

// The limit is 255 bytes of the stored text, not 255 UTF-16 units. Forty times ten digits is 400
// bytes, of which 25 full groups and "01234" remain. The literal with the invalid byte is split in
// two because "\xff2" would be read as one longer hex escape.
INSTANTIATE_TEST_SUITE_P(Texts, ValueTextTest,
                         ::testing::Values(ValueCase{"empty", "", u""},
                                           // 1 + 127 two-byte characters = 255 bytes: fits exactly.
                                           ValueCase{"exactly255", "x" + Repeat("é", 127), u"x" + Repeat16(u"é", 127)},
                                           // 128 two-byte characters: the last one would end at byte 256.
                                           ValueCase{"cutBeforeASplit", Repeat("é", 128), Repeat16(u"é", 127)},
                                           ValueCase{"cutLong", Repeat("0123456789", 40),
                                                     Repeat16(u"0123456789", 25) + u"01234"},
                                           ValueCase{"invalidBytesReplaced",
                                                     "4\xff"
                                                     "2",
                                                     u"4\uFFFD2"}));

// A null variant is accepted: the command still goes out, its message is still read and the result
// is still 1.
TEST_F(DebuggerTest, GetValueWithoutAVariantStillSendsTheCommand) {
    UseSimulator();
    Connect();
    EXPECT_EQ(debugger().GetValue("counter", nullptr), 1);
    EXPECT_THAT(Calls(), ElementsAre("command print v.value(counter)", "read message"));
}

struct WatchCase {
    const char* label;
    bool add;
    std::string name;
    std::vector<std::string> lines;
    std::vector<std::string> calls;
};

void PrintTo(const WatchCase& c, std::ostream* os) { *os << c.label; }

class WatchTest : public DebuggerTest, public ::testing::WithParamInterface<WatchCase> {};

TEST_P(WatchTest, SendsTheWatchCommand) {
    const WatchCase& c = GetParam();
    UseSimulator();
    Connect();
    // Puts the watch on the target directly, so the remove row has something to remove. The record
    // is cleared right after, or this line would count among the calls under test.
    kestrix->ExecuteCommandLine("v.aw %sp speed");
    kestrix->ClearRecord();
    // The result is 1 in every row, even for an empty name, where the method writes its log line
    // and sends nothing.
    EXPECT_EQ(c.add ? debugger().AddWatchVariable(c.name) : debugger().RemoveWatchVariable(c.name), 1);
    EXPECT_THAT(frame.Lines(), ElementsAreArray(c.lines));
    EXPECT_THAT(Calls(), ElementsAreArray(c.calls));
}

const std::string kLongName = Repeat("w", 300);

// "v.aw %sp " takes 9 of the 255 characters, which leaves room for 246 letters of the 300. The
// first log line still shows the whole name. A percent sign in a name passes through as plain text
// and is not taken as a format.
INSTANTIATE_TEST_SUITE_P(
    Names, WatchTest,
    ::testing::Values(
        WatchCase{
            "add", true, "duty", {"CDebugger::AddWatchVariable: \"duty\"", "v.aw %sp duty"}, {"command v.aw %sp duty"}},
        WatchCase{"remove",
                  false,
                  "speed",
                  {"CDebugger::RemoveWatchVariable: \"speed\"", "v.dw %sp speed"},
                  {"command v.dw %sp speed"}},
        WatchCase{"addEmpty", true, "", {"CDebugger::AddWatchVariable: \"\""}, {}},
        WatchCase{"removeEmpty", false, "", {"CDebugger::RemoveWatchVariable: \"\""}, {}},
        WatchCase{"percentKept",
                  true,
                  "a%d%s",
                  {"CDebugger::AddWatchVariable: \"a%d%s\"", "v.aw %sp a%d%s"},
                  {"command v.aw %sp a%d%s"}},
        // The command line is cut to 255 characters, which KESTRIX still takes.
        WatchCase{"longNameCut",
                  true,
                  kLongName,
                  {"CDebugger::AddWatchVariable: \"" + kLongName + "\"", "v.aw %sp " + Repeat("w", 246)},
                  {"command v.aw %sp " + Repeat("w", 246)}}));

// ---- Texts that cannot go to KESTRIX's command line ------------------------------------------

// A command line too long or holding a control character is never sent; the request fails with a
// log line, is never answered with KESTRIX's earlier message, and the log shows the text escaped.
struct UnsendableCase {
    const char* label;
    std::function<int(CDebugger&, com::VARIANT*)> request;
    std::vector<std::string> lines;  // the log
    // This is 1 even for requests that were not sent, so only the log, and for GetValue the empty
    // text, shows the failure.
    int result;
    bool valueRead;  // GetValue only: the variant's text
};

void PrintTo(const UnsendableCase& c, std::ostream* os) { *os << c.label; }

class UnsendableText : public DebuggerTest, public ::testing::WithParamInterface<UnsendableCase> {};

TEST_P(UnsendableText, FailsWithALogLineAndNoEarlierAnswer) {
    const UnsendableCase& c = GetParam();
    UseSimulator();
    Connect();
    kestrix->SetMessage({0, "cafe"});  // the answer of an earlier command
    com::VARIANT value;
    EXPECT_EQ(c.request(debugger(), &value), c.result);
    EXPECT_THAT(frame.Lines(), ElementsAreArray(c.lines));
    // Looks at everything that reached the simulator, so a line break or tab that slipped through
    // in any command would be caught, not only in the last one.
    for (const std::string& line : kestrix->Record().CommandLines())
        EXPECT_EQ(line.find_first_of("\n\r\t"), std::string::npos) << line;
    if (c.valueRead) {
        EXPECT_EQ(value.vt, com::VT_BSTR);
        // Empty, and not "cafe": a request that was not sent must not pick up the message an
        // earlier command left behind.
        EXPECT_EQ(BstrText(value), u"");
        com::VariantClear(&value);
    }
    EXPECT_THAT(desktop().Boxes(), IsEmpty());
}

const std::string kName300 = Repeat("v", 300);

// "print v.value(" and ")" add 15 bytes to the 300 of the name, hence 315 in the log. Such a line
// is refused whole, whereas the long watch name above is cut. The function at the end names each
// test after its label, so labels must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Requests, UnsendableText,
    ::testing::Values(
        UnsendableCase{"valueNameTooLong",
                       [](CDebugger& d, com::VARIANT* v) { return d.GetValue(kName300, v); },
                       {"print v.value(" + kName300 + ")",
                        "CDebugger::GetValue: no value: the command line is 315 bytes long, KESTRIX takes at most 255",
                        "CDebugger::GetValue"},
                       1,
                       true},
        UnsendableCase{
            "valueNameWithALineBreak",
            [](CDebugger& d, com::VARIANT* v) { return d.GetValue("counter)\ndo start", v); },
            {"print v.value(counter)\\ndo start)",
             "CDebugger::GetValue: no value: the command line holds a control character", "CDebugger::GetValue"},
            1,
            true},
        UnsendableCase{"watchWithATab",
                       [](CDebugger& d, com::VARIANT*) { return d.AddWatchVariable("du\tty"); },
                       {"CDebugger::AddWatchVariable: \"du\\tty\"", "v.aw %sp du\\tty",
                        "CDebugger::AddWatchVariable: not sent: the command line holds a control character"},
                       1,
                       false}),
    [](const ::testing::TestParamInfo<UnsendableCase>& row) { return std::string(row.param.label); });

TEST_F(DebuggerTest, AFileNameWithALineBreakIsShownEscapedInTheLog) {
    UseSimulator();
    Connect();
    desktop().QueueAnswers({platform::MessageAnswer::Ok});  // no such module
    debugger().AddBreakpoint("C:\\src\\mo\ntor.c", 46);
    ASSERT_FALSE(frame.Lines().empty());
    EXPECT_EQ(frame.Lines().front(), "CDebugger::AddBreakpoint : Filename: 'C:\\src\\mo\\ntor.c' Line: 46");
}

TEST_F(DebuggerTest, AStartScriptWithALineBreakIsNotSentAndLogged) {
    UseSimulator();
    Connect();
    app.m_strScript = "start\ndo evil";
    // Start returns 1 although no command line went out; the log line is the only sign of it.
    EXPECT_EQ(debugger().Start(), 1);
    EXPECT_THAT(kestrix->Record().CommandLines(), IsEmpty());
    EXPECT_THAT(frame.Lines(),
                ::testing::Contains("CDebugger::Start: \"do start\\ndo evil\" not sent: the command line holds "
                                    "a control character"));
}

TEST_F(DebuggerTest, WatchesReachKestrix) {
    UseSimulator();
    Connect();
    debugger().AddWatchVariable("duty");
    // Checks the target's own set of watches, so the simulator must have understood the commands,
    // not just received them.
    EXPECT_EQ(kestrix->Target().watches, (std::set<std::string>{"duty"}));
    debugger().RemoveWatchVariable("duty");
    EXPECT_THAT(kestrix->Target().watches, IsEmpty());
}

// ---- Selection and notifications ----------------------------------------------------------------

struct SelectionCase {
    const char* label;
    std::optional<std::pair<std::string, int>> selection;  // nothing: no session, the call fails
    std::string file;
    int line;
};

void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.label; }

class SelectionTest : public DebuggerTest, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(SelectionTest, TakesTheSelectionIntoTheLocation) {
    const SelectionCase& c = GetParam();
    UseSimulator();
    Connect();
    if (c.selection) {
        kestrix->SetSelection(c.selection->first, c.selection->second);
    } else {
        // Closes the session underneath the debugger, so that reading the selection fails while
        // the debugger still takes itself to be connected.
        KsxClose();
    }
    debugger().m_strSourceFile = "before.c";
    debugger().m_nLine = 3;
    const DebuggerState state = debugger().m_nState;

    EXPECT_EQ(debugger().GoToSelection(), 1);
    EXPECT_THAT(frame.Lines(), ElementsAre("CDebugger::GoToSelection (testweise zur aktuellen Debugging-Zeile)",
                                           "CDebugger::GoToSelection: source file: \"" + c.file + "\""));
    EXPECT_EQ(debugger().m_strSourceFile, c.file);
    EXPECT_EQ(debugger().m_nLine, c.line);
    EXPECT_EQ(debugger().m_nState, state);
}

// The file name has room for 127 bytes. Seventy two-byte characters and ".c" make 142 bytes; 63
// characters fill 126, and the next one would be split, so it is left out.
INSTANTIATE_TEST_SUITE_P(
    Selections, SelectionTest,
    ::testing::Values(SelectionCase{"file", std::make_pair(std::string("motor.c"), 46), "motor.c", 46},
                      SelectionCase{"emptyFile", std::make_pair(std::string(), 9), "", 9},
                      SelectionCase{"nothingDelivered", std::nullopt, "", 0},
                      SelectionCase{"invalidBytes", std::make_pair(std::string("bad\xfe.c"), 5), "bad\uFFFD.c", 5},
                      SelectionCase{"longNameCut", std::make_pair(Repeat("ö", 70) + ".c", 5), Repeat("ö", 63), 5}));

TEST_F(DebuggerTest, SourceFileNameIsCutToItsRoom) {
    const std::string longName = "x" + Repeat("ü", 100) + ".c";
    UseSimulator(TargetWithModules({{longName, "long"}}));
    Connect();
    // Connect's Synchronize already read the location: f0 starts at line 1.
    EXPECT_EQ(debugger().Synchronize(), true);
    // The name is 203 bytes long. One byte for "x" and 63 two-byte characters make exactly 127, so
    // here the room is used up without splitting a character.
    EXPECT_EQ(debugger().m_strSourceFile, "x" + Repeat("ü", 63));
    EXPECT_EQ(debugger().m_nLine, 1);
}

TEST_F(DebuggerTest, CheckBreakLogsThroughTheApplicationsFrameAndPolls) {
    UseSimulator();
    Connect();
    RecordingMainFrame appFrame;
    app.m_pMainFrame = &appFrame;
    EXPECT_EQ(debugger().OnKsxCheckBreak(), 0);
    EXPECT_THAT(appFrame.Lines(), ElementsAre("CDebugger::OnKsxCheckBreak!"));
    EXPECT_THAT(frame.Lines(), IsEmpty());
    // appFrame is a local and dies with this test, so the application must point at the fixture's
    // frame again before the teardown. The checks above are EXPECTs, which do not return early and
    // so cannot skip this line.
    app.m_pMainFrame = &frame;
}

}  // namespace
}  // namespace debugger_test
