// The binding's table of editor events run across processes: for each event a fresh session
// assembly in this process, a fresh stand-in editor (ec-standin.exe) activated by CoCreateInstance,
// and the simulator as KESTRIX on loopback. Each row brings the session into the state its event
// needs, then lets the editor fire the event; KESTRIX receives the same command lines and calls,
// and the editor hears the same confirmations as on Linux.
//
// The stand-in's script is bracketed by two markers the test can see: it fires the row's event
// only once the client has called ConfirmTextRequestC "go" (after the row's set-up), and then
// fires TextRequestC "end", whose confirmation tells the test the event has been handled.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "debugger/app_context.h"
#include "editor/editor_context.h"
#include "editor/session.h"
#include "editor/state_follower.h"
#include "link/wire.h"
#include "platform/scripted_desktop.h"
#include "sim/kestrix_sim.h"
#include "tests/editor/com/com_process.h"
#include "tests/editor/com/session_against.h"
#include "tests/support/sim_datagrams.h"
#include "tests/support/wait_until.h"

namespace {

using comtest::RegisteredStandin;
using Setup = std::function<void(editor::Session&, sim::KestrixSim&)>;

// One row of the table. The rows are written positionally, so the order of these members is fixed,
// and the defaults from disconnects on let a row stop early: the Exit row ends at editorHears and
// so expects a forceReport of 0.
struct RemoteEventCase {
    const char* name;
    const char* event;  // the script line the editor fires
    Setup setup;
    // Compared as a whole list. The record is cleared after the set-up, so a row leaves out the
    // lines its set-up caused.
    std::vector<std::string> commandLines;  // exactly the command lines KESTRIX receives
    // Other calls may stand between the fragments. Left empty beside some command lines it checks
    // nothing; when both lists are empty, the test demands that no call was made.
    std::vector<std::string> calls;         // fragments of KESTRIX's call summaries, in order
    bool disconnects = false;               // the link is closed
    // Only what is heard between the go and the end marker, as a complete list: a call too many
    // fails the row as well.
    std::vector<std::string> editorHears;   // in the stand-in's FormatCall form
    // The context's m_bForceReport after the event. The test sets it to 0 just before, so a 1 here
    // means that handling the event raised it.
    int forceReport = 0;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing row would be printed as raw bytes.
void PrintTo(const RemoteEventCase& c, std::ostream* os) { *os << c.name; }

void NoSetup(editor::Session&, sim::KestrixSim&) {}
// Runs the lines in the simulator itself rather than through the session. The lambda keeps its own
// copy of them, because it runs long after this function's argument is gone.
Setup Kestrix(std::vector<std::string> lines) {
    return [lines](editor::Session&, sim::KestrixSim& kestrix) {
        for (const auto& line : lines) kestrix.ExecuteCommandLine(line);
    };
}
// Runs one client operation through the session and expects its success, 1. ASSERT_EQ needs a
// function that returns void, and on failure it leaves only this lambda, not the test body.
Setup Client(std::function<int(CKsxVevazIdezov&)> operation) {
    return [operation](editor::Session& session, sim::KestrixSim&) { ASSERT_EQ(session.Call(operation), 1); };
}

// A single pass in which each summary uses up at most one fragment, so two fragments never match
// the same call. With the fragments "step over", "read pc" and the summaries "step over", "read
// state -> 2", "read pc", next goes 1, 1, 2 and the result is true. No fragments at all is true at
// once.
bool ContainsInOrder(const std::vector<std::string>& summaries, const std::vector<std::string>& fragments) {
    std::size_t next = 0;
    for (const auto& summary : summaries)
        if (next < fragments.size() && summary.find(fragments[next]) != std::string::npos) ++next;
    return next == fragments.size();
}

const std::string kGo = "ConfirmTextRequestC \"go\" 1";
const std::string kEnd = "ConfirmTextRequestC \"end\" 1";

std::vector<RemoteEventCase> RemoteEventCases() {
    // The breakpoint rows expect these first: KESTRIX does not know \motor, so \motor_c is looked
    // up next, and that is the name in the breakpoint commands for Motor.c.
    const std::vector<std::string> lookUp = {"look up \"\\motor\\1\" -> unknown", "look up \"\\motor_c\\1\""};
    auto withLookUp = [&](std::vector<std::string> tail) {
        std::vector<std::string> all = lookUp;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    const std::string motor = "\"C:\\\\src\\\\Motor.c\"";
    const std::string motor26 = motor + " 26";
    return {
        {"AddBreakpoint",
         "AddBreakpoint \"C:\\\\src\\\\Motor.c\" 26",
         NoSetup,
         {"print", "b.s \\motor_c\\26"},
         withLookUp({"command \"print\"", "command \"b.s \\motor_c\\26\"", "read message -> 0"}),
         false,
         {"ConfirmAddBreakpoint " + motor26 + " 1 1"}},
        {"RemoveBreakpoint",
         "RemoveBreakpoint \"C:\\\\src\\\\Motor.c\" 26",
         Kestrix({"b.s \\motor_c\\26"}),
         {"print", "b.d \\motor_c\\26"},
         withLookUp({"read message -> 0"}),
         false,
         {"ConfirmRemoveBreakpoint " + motor26 + " 1"}},
        {"EnableBreakpoint",
         "EnableBreakpoint \"C:\\\\src\\\\Motor.c\" 26",
         Kestrix({"b.s \\motor_c\\26", "b.dis \\motor_c\\26"}),
         {"print", "b.en \\motor_c\\26"},
         withLookUp({"read message -> 0"}),
         false,
         {"ConfirmEnableBreakpoint " + motor26 + " 1"}},
        {"DisableBreakpoint",
         "DisableBreakpoint \"C:\\\\src\\\\Motor.c\" 26",
         Kestrix({"b.s \\motor_c\\26"}),
         {"print", "b.dis \\motor_c\\26"},
         withLookUp({"read message -> 0"}),
         false,
         {"ConfirmDisableBreakpoint " + motor26 + " 1"}},
        {"StepOver",
         "StepOver",
         NoSetup,
         {},
         {"step over", "read state -> 2", "read pc", "source of"},
         false,
         {"ConfirmStepOver \"main.c\" 45"},
         1},
        {"StepInto",
         "StepInto",
         NoSetup,
         {},
         {"step into", "read state -> 2", "read pc", "source of"},
         false,
         {"ConfirmStepInto \"main.c\" 24"},
         0},
        {"StepOut",
         "StepOut",
         Client([](CKsxVevazIdezov& c) { return c.StepInto(); }),
         {"Go.Up"},
         {"command \"Go.Up\"", "read state -> 2", "source of"},
         false,
         {"ConfirmStepOut \"main.c\" 45"},
         1},
        {"Exit", "Exit", NoSetup, {}, {}, true, {"ConfirmExit"}},
        {"StartDebugging",
         "StartDebugging",
         NoSetup,
         {"do start"},
         {"command \"do start\"", "read state -> 3"},
         false,
         {"DebuggingStarted", "ConfirmStart \"\""},
         1},
        {"Restart", "Restart", NoSetup, {}, {"run"}, false, {"TargetRunning"}, 1},
        {"StopDebugging", "StopDebugging", NoSetup, {}, {}, true, {"DebuggingStopped"}},
        {"Break",
         "Break",
         Client([](CKsxVevazIdezov& c) { return c.Restart(); }),
         {},
         {"halt at", "read state -> 2", "source of"},
         false,
         {"TargetHalted"},
         1},
        {"GetValue",
         "GetValue counter",
         NoSetup,
         {"print v.value(counter)"},
         {"read message -> 0 \"0\""},
         false,
         {"ShowValue \"counter\" \"0\""}},
        {"AddWatchVariable", "AddWatchVariable speed", NoSetup, {"v.aw %sp speed"}, {}, false, {}},
        {"RemoveWatchVariable",
         "RemoveWatchVariable speed",
         Kestrix({"v.aw %sp speed"}),
         {"v.dw %sp speed"},
         {},
         false,
         {}},
        {"GoToSelection",
         "GoToSelection",
         NoSetup,
         {},
         {"read selection -> main.c:44"},
         false,
         {"ShowSelection \"main.c\" 44 44"}},
        {"Init",
         "Init motor",
         NoSetup,
         {},
         {"attach device 1", "read state -> 2", "source of"},
         false,
         {"Init \"motor\"", "DebuggingStarted", "TargetHalted", "ShowStopLocation \"main.c\" 44", "ConfirmStart \"\""}},
        {"RequestA", "RequestA", NoSetup, {}, {}, false, {"ConfirmRequestA 1"}},
        {"TextRequestA",
         "TextRequestA \"Zeile \xC3\xA4 1\"",
         NoSetup,
         {},
         {},
         false,
         {"ConfirmTextRequestA \"Zeile \xC3\xA4 1\" 1"}},
        {"RequestB", "RequestB", NoSetup, {}, {}, false, {"ConfirmRequestB 1"}},
        {"TextRequestB", "TextRequestB \"\"", NoSetup, {}, {}, false, {"ConfirmTextRequestB \"\" 1"}},
        {"RequestC", "RequestC", NoSetup, {}, {}, false, {"ConfirmRequestC 1"}},
        {"TextRequestC", "TextRequestC c", NoSetup, {}, {}, false, {"ConfirmTextRequestC \"c\" 1"}},
    };
}

class EditorEventOverCom : public ::testing::TestWithParam<RemoteEventCase> {};

TEST_P(EditorEventOverCom, ReachesKestrixAndTheEditorHearsItsConfirmation) {
    const RemoteEventCase& c = GetParam();
    // For the GetValue row the script waits for ConfirmStart, then for the go marker, fires
    // "GetValue counter" and then "TextRequestC end".
    const std::string script = std::string("wait ConfirmStart\n") + "wait ConfirmTextRequestC 60000\n" + c.event +
                               "\n"
                               "TextRequestC end\n";
    // Registered before the session starts, because COM finds the program to launch through the
    // registry. Being declared first, it is also destroyed last.
    RegisteredStandin standin(script);
    ASSERT_TRUE(standin.Registered());

    // Done here and again at the end, so that a row neither takes over nor leaves behind any poll
    // timer state.
    ResetPollTimerForTest();
    sim::KestrixSim::Options options;
    options.sim.manualClock = true;
    sim::KestrixSim kestrix(std::move(options));
    std::string error;
    ASSERT_TRUE(kestrix.Start(&error)) << error;

    // The session's settings hold a plain pointer to the desktop, so it has to outlive the
    // session, which ends with the inner block.
    platform::ScriptedDesktop desktop;
    {
        editor::Session session(comtest::SessionAgainst(kestrix, &desktop));
        ASSERT_EQ(session.Start(), 1);
        ASSERT_EQ(session.Snapshot().m_nState, Stopped);
        c.setup(session, kestrix);
        // The set-up's work has to be finished before the record is cleared; otherwise a late call
        // of it would be counted as the event's.
        ASSERT_TRUE(session.Drain());
        kestrix.ClearRecord();
        // The set-up may have raised the flag already: Break's set-up calls Restart, whose own row
        // expects 1. Without this the Break row could pass on that old value.
        session.Run([](CKsxVevazIdezov&, CDebugger&) { TheEditorContext().m_bForceReport = 0; });

        // The go marker: the stand-in fires the row's event once it has heard it.
        ASSERT_EQ(session.Call([](CKsxVevazIdezov& client) { return client.TextRequestC("go"); }), 1);
        // Declared outside the lambda so that the last snapshot remains, both for the comparison
        // below and for the message if the wait fails.
        std::vector<std::string> calls;
        ASSERT_TRUE(test_support::WaitUntil([&] {
            calls = standin.Calls();
            return std::find(calls.begin(), calls.end(), kEnd) != calls.end();
        })) << ::testing::PrintToString(calls);
        // The end marker proves what the editor heard; the session is drained as well before
        // KESTRIX's record is read.
        ASSERT_TRUE(session.Drain());

        const auto go = std::find(calls.begin(), calls.end(), kGo);
        // Needed before go + 1 is formed below. The end marker needs no such check, since the wait
        // has just found it in the same snapshot.
        ASSERT_NE(go, calls.end()) << ::testing::PrintToString(calls);
        const auto end = std::find(calls.begin(), calls.end(), kEnd);
        // Leaves out both markers and whatever was heard during start and set-up. For StepOver a
        // single entry remains, ConfirmStepOver "main.c" 45.
        EXPECT_EQ(std::vector<std::string>(go + 1, end), c.editorHears);
        EXPECT_EQ(kestrix.Record().CommandLines(), c.commandLines);
        std::vector<std::string> summaries;
        for (const auto& call : kestrix.Record().calls) summaries.push_back(call.summary);
        EXPECT_TRUE(ContainsInOrder(summaries, c.calls)) << ::testing::PrintToString(summaries);
        // ContainsInOrder is true for an empty list, so rows that expect silence, such as
        // RequestA, need this check of their own.
        if (c.commandLines.empty() && c.calls.empty()) {
            EXPECT_TRUE(summaries.empty()) << ::testing::PrintToString(summaries);
        }
        if (c.disconnects) {
            // Exit and StopDebugging list no calls, so the closed link is their evidence on
            // KESTRIX's side. It is polled, because the datagrams arrive in their own time.
            EXPECT_TRUE(test_support::WaitUntil([&] {
                return !kestrix.Session().connected &&
                       test_support::CountDatagrams(kestrix, sim::Direction::kIn, wire::PKT_DISCONNECT) >=
                           wire::kDisconnectCount;
            }));
            EXPECT_EQ(session.Snapshot().m_nState, NotConnected);
        }
        // Starts at a value no row expects, so the comparison also fails if the lambda never ran.
        int forceReport = -1;
        session.Run([&](CKsxVevazIdezov&, CDebugger&) { forceReport = TheEditorContext().m_bForceReport; });
        EXPECT_EQ(forceReport, c.forceReport);
        EXPECT_TRUE(desktop.Boxes().empty()) << ::testing::PrintToString(desktop.BoxTexts());
    }
    ResetPollTimerForTest();
}

// The row's name becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(All23, EditorEventOverCom, ::testing::ValuesIn(RemoteEventCases()),
                         [](const auto& test) { return std::string(test.param.name); });

// Ties each name to the event its row really fires: the text up to the first space must equal the
// name. For "GetValue counter" that is 8 characters; for "Exit" find gives npos and substr takes
// the whole line.
TEST(EditorEventOverComTable, CoversEveryEventOnce) {
    std::vector<std::string> names;
    for (const auto& c : RemoteEventCases()) {
        EXPECT_EQ(std::string(c.event).substr(0, std::string(c.event).find(' ')), c.name);
        names.push_back(c.name);
    }
    // std::unique drops only neighbouring duplicates, hence the sort. Distinct names and a count
    // of 23 together rule out that a repeated row hides a missing one.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
    EXPECT_EQ(names.size(), 23u);
}

}  // namespace
