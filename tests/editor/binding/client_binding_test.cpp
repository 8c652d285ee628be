// The debug client binding end to end: the stand-in editor fires events, the binding drives the
// simulator through the real controller and link, and the editor hears the outcome.
#include <functional>
#include <thread>

#include "link/wire.h"
#include "tests/editor/binding/session_fixture.h"
#include "tests/support/sim_datagrams.h"
#include "tests/support/wait_until.h"

namespace binding_test {
namespace {

using editor::Session;
using platform::MessageButtons;
using platform::MessageIcon;
namespace D = editor;

// True when `fragments` occur, in this order, each inside one of `summaries` (later ones in later
// entries).
bool ContainsInOrder(const std::vector<std::string>& summaries, const std::vector<std::string>& fragments) {
    // Index of the first fragment not yet found; it also serves as the count of those found.
    std::size_t next = 0;
    // A summary can use up one fragment at most, so two fragments need two entries, and entries
    // that match nothing are passed over. With the fragments "read pc" and "source of", the
    // summaries "read state", "read pc", "source of" take the index through 0, 1, 2. The bound is
    // tested first because the index runs past the end once everything is found. An empty list of
    // fragments matches anything.
    for (const auto& summary : summaries)
        if (next < fragments.size() && summary.find(fragments[next]) != std::string::npos) ++next;
    return next == fragments.size();
}

// Waits until the simulator has dropped the session and taken in every disconnect datagram of the
// close, so that none of them arrives after a test has cleared the record.
bool WaitDisconnected(sim::KestrixSim& kestrix) {
    // Counts in the simulator's record, so it has to be called after the close and before
    // ForgetHistory. A record cleared in between would never reach the expected number.
    return test_support::WaitUntil([&kestrix] {
        return !kestrix.Session().connected &&
               test_support::CountDatagrams(kestrix, sim::Direction::kIn, wire::PKT_DISCONNECT) >=
                   wire::kDisconnectCount;
    });
}

// ---- Start-up: Init("", 0) with the editor's Init, and the state report --------------------------

struct StartCase {
    // Also becomes the test's name, so it has to be unique in the table and free of spaces and
    // punctuation.
    const char* name;
    sim::RunState state;
    // The complete list in order; one call too many fails the test as surely as a missing one.
    std::vector<EcCall> editorHears;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class StartUpReport : public SessionFixture, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartUpReport, EditorHearsInitThenTheStateFoundThenConfirmStart) {
    // Forced before the session starts, so that the very first look at the target already finds
    // this state.
    kestrix_->ForceState(GetParam().state);
    EXPECT_EQ(StartSession(), 1);
    EXPECT_EQ(editor_.Calls(), GetParam().editorHears);
    EXPECT_TRUE(desktop_.Boxes().empty());
    EXPECT_TRUE(kestrix_->Target().attached);
    EXPECT_EQ(ForceReport(), 1) << "start-up leaves the first report forced";
}

// ConfirmStart comes in every state, DebuggingStarted only when the target is not down, and the
// halt with its location only when it is stopped. A target already running is not announced by a
// TargetRunning call, unlike after Restart.
INSTANTIATE_TEST_SUITE_P(
    States, StartUpReport,
    ::testing::Values(StartCase{"Stopped",
                                sim::RunState::kStopped,
                                {Call("Init", {""}), Call("DebuggingStarted"), Call("TargetHalted"),
                                 Call("ShowStopLocation", {"main.c", 44}), Call("ConfirmStart", {""})}},
                      StartCase{"Running",
                                sim::RunState::kRunning,
                                {Call("Init", {""}), Call("DebuggingStarted"), Call("ConfirmStart", {""})}},
                      StartCase{"Down", sim::RunState::kDown, {Call("Init", {""}), Call("ConfirmStart", {""})}}),
    [](const auto& test) { return std::string(test.param.name); });

class StartUpFailure : public SessionFixture {};

TEST_F(StartUpFailure, EditorInitFailingShowsTheEasyCodeBoxAndNeverReachesKestrix) {
    // The editor's Init comes before the connection to KESTRIX, so its failure ends the start
    // before the link is used.
    editor_.SetResult("Init", com::E_FAIL);
    EXPECT_EQ(StartSession(), 0);

    const auto boxes = desktop_.Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    // 80004005 is E_FAIL in hexadecimal, the result set above. This box comes from the editor's
    // side; the second is the general message for the failed start.
    EXPECT_EQ(boxes[0].text, "CEcVevazIdezov::\nInit():\nFehler bei hr = m_ptrEcDebug->Init(...);\nhr==80004005");
    EXPECT_EQ(boxes[1].text, "EasyCODE initialization failed!");
    EXPECT_EQ(boxes[1].caption, "Pontiva");
    EXPECT_EQ(boxes[1].icon, MessageIcon::Error);
    EXPECT_EQ(boxes[1].buttons, MessageButtons::Ok);
    // The failing call is recorded too, and nothing follows it: the editor gets no ConfirmStart
    // for a start that failed.
    EXPECT_EQ(editor_.Calls(), (std::vector<EcCall>{Call("Init", {""})}));
    // Even a refused connect would have left a datagram here.
    EXPECT_TRUE(kestrix_->Record().datagrams.empty());
    EXPECT_EQ(session_->Snapshot().m_nState, NotConnected);
}

TEST_F(StartUpFailure, KestrixRefusingShowsTheConnectionBoxAfterTheControllersPrompt) {
    // The fault has no call limit, so the controller's silent second try is refused as well and it
    // has to prompt.
    ASSERT_TRUE(kestrix_->AddFault("refuse=0.0.0.0"));
    EXPECT_EQ(StartSession(), 0);

    const auto boxes = desktop_.Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    // With a start position of 0, rfind can match only at the very beginning, which makes this a
    // test for a prefix. The result code and the reason after it are left open.
    EXPECT_EQ(boxes[0].text.rfind("Error Initializing KESTRIX! (", 0), 0u) << boxes[0].text;
    EXPECT_EQ(boxes[0].buttons, MessageButtons::RetryCancel);
    EXPECT_EQ(boxes[1].text, "Connection to KESTRIX failed!");
    EXPECT_EQ(boxes[1].caption, "Pontiva");
    EXPECT_EQ(boxes[1].icon, MessageIcon::Error);
    EXPECT_EQ(boxes[1].buttons, MessageButtons::Ok);
    // The editor was initialised before the connection was tried, so it has heard Init although
    // the start failed.
    EXPECT_EQ(editor_.Calls(), (std::vector<EcCall>{Call("Init", {""})}));
    EXPECT_EQ(session_->Snapshot().m_nState, NotConnected);
}

TEST_F(StartUpFailure, WithoutAnEditorObjectInitShowsNotInitialisedThenEasyCodeAndStaysOffKestrix) {
    // Has to happen before the start: the client creates its editor object then, and without a
    // registration the creation fails with 80040154, the COM code for a class that is not
    // registered.
    registration_.reset();
    EXPECT_EQ(StartSession(), 0);
    EXPECT_EQ(desktop_.BoxTexts(),
              (std::vector<std::string>{
                  "CEcVevazIdezov::\nCEcVevazIdezov():\nFehler beim Instantiieren des Debug-Objektes:\n"
                  "hr = m_ptrEcDebug.CoCreateInstance(CLSID_EcDebug);\nhr==80040154",
                  "CEcVevazIdezov::\nDas CEcVevazIdezov-Objekt konnte nicht korrekt initialisiert werden und ist nicht "
                  "funktionsfaehig!",
                  "EasyCODE initialization failed!"}));
    EXPECT_TRUE(kestrix_->Record().datagrams.empty());
}

// ---- Each of the 23 events: what KESTRIX receives and what the editor hears ----------------------

struct EventCase {
    const char* name;
    com::DISPID dispid;
    // Sent with the event in this order; for the breakpoint events that is the file, then the
    // line.
    std::vector<EcArg> args;
    // Brings the session into the state the event needs (after the connected start).
    std::function<void(Session&, sim::KestrixSim&)> setup;
    std::vector<std::string> commandLines;  // exactly the command lines KESTRIX receives
    std::vector<std::string> calls;         // fragments of KESTRIX's call summaries, in order
    bool disconnects = false;               // the link is closed
    // Compared as a whole list, so an empty one asserts that the editor hears nothing.
    std::vector<EcCall> editorHears;
    // The flag's value after the event, starting from 0. Entries that leave it out expect the
    // event not to force a report.
    int forceReport = 0;
};

void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

void NoSetup(Session&, sim::KestrixSim&) {}
// Works on the simulator directly, past controller and link. The lines are captured by value
// because the returned function is called long after this one has returned.
std::function<void(Session&, sim::KestrixSim&)> Kestrix(std::vector<std::string> lines) {
    return [lines](Session&, sim::KestrixSim& kestrix) {
        for (const auto& line : lines) kestrix.ExecuteCommandLine(line);
    };
}
// Goes through the session like a real operation, so the controller's state changes as well. The
// comparison with 1 also fails when the call yields no result. A failed ASSERT leaves only this
// lambda; the test itself runs on.
std::function<void(Session&, sim::KestrixSim&)> Client(std::function<int(CKsxVevazIdezov&)> operation) {
    return [operation](Session& session, sim::KestrixSim&) { ASSERT_EQ(session.Call(operation), 1); };
}

// A full path with a capital letter, while the commands below name the module \motor_c. The editor
// gets its own spelling back in the confirmation.
const char* const kMotor = "C:\\src\\Motor.c";

std::vector<EventCase> EventCases() {
    // The module name is found by trial: \motor is unknown, so the name with the extension,
    // \motor_c, is tried next. Each of the four breakpoint events begins with this pair.
    const std::vector<std::string> lookUp = {"look up \"\\motor\\1\" -> unknown", "look up \"\\motor_c\\1\""};
    // Puts the two look-ups in front of an event's own fragments. Since the order counts, this
    // also checks that the name is resolved before any command is sent.
    auto withLookUp = [&](std::vector<std::string> tail) {
        std::vector<std::string> all = lookUp;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    // The targets are linked by the simulator's program: from main.c 44, StepOver reaches 45 and
    // StepInto reaches 24. StepOut needs that StepInto as its setup, and then goes from 24 back
    // out to 45. Break needs Restart first, because a halt the editor already knows of is not
    // reported again. The watch events have no confirmation, so their command lines are the only
    // evidence.
    return {
        {"AddBreakpoint",
         D::DISPID_AddBreakpoint,
         {kMotor, 26},
         NoSetup,
         {"print", "b.s \\motor_c\\26"},
         withLookUp({"command \"print\"", "command \"b.s \\motor_c\\26\"", "read message -> 0"}),
         false,
         {Call("ConfirmAddBreakpoint", {kMotor, 26, 1, 1})}},
        {"RemoveBreakpoint",
         D::DISPID_RemoveBreakpoint,
         {kMotor, 26},
         Kestrix({"b.s \\motor_c\\26"}),
         {"print", "b.d \\motor_c\\26"},
         withLookUp({"read message -> 0"}),
         false,
         {Call("ConfirmRemoveBreakpoint", {kMotor, 26, 1})}},
        {"EnableBreakpoint",
         D::DISPID_EnableBreakpoint,
         {kMotor, 26},
         Kestrix({"b.s \\motor_c\\26", "b.dis \\motor_c\\26"}),
         {"print", "b.en \\motor_c\\26"},
         withLookUp({"read message -> 0"}),
         false,
         {Call("ConfirmEnableBreakpoint", {kMotor, 26, 1})}},
        {"DisableBreakpoint",
         D::DISPID_DisableBreakpoint,
         {kMotor, 26},
         Kestrix({"b.s \\motor_c\\26"}),
         {"print", "b.dis \\motor_c\\26"},
         withLookUp({"read message -> 0"}),
         false,
         {Call("ConfirmDisableBreakpoint", {kMotor, 26, 1})}},
        {"StepOver",
         D::DISPID_StepOver,
         {},
         NoSetup,
         {},
         {"step over", "read state -> 2", "read pc", "source of"},
         false,
         {Call("ConfirmStepOver", {"main.c", 45})},
         1},
        {"StepInto",
         D::DISPID_StepInto,
         {},
         NoSetup,
         {},
         {"step into", "read state -> 2", "read pc", "source of"},
         false,
         {Call("ConfirmStepInto", {"main.c", 24})},
         0},
        {"StepOut",
         D::DISPID_StepOut,
         {},
         Client([](CKsxVevazIdezov& c) { return c.StepInto(); }),
         {"Go.Up"},
         {"command \"Go.Up\"", "read state -> 2", "source of"},
         false,
         {Call("ConfirmStepOut", {"main.c", 45})},
         1},
        {"Exit", D::DISPID_Exit, {}, NoSetup, {}, {}, true, {Call("ConfirmExit")}},
        {"StartDebugging",
         D::DISPID_StartDebugging,
         {},
         NoSetup,
         {"do start"},
         {"command \"do start\"", "read state -> 3"},
         false,
         {Call("DebuggingStarted"), Call("ConfirmStart", {""})},
         1},
        {"Restart", D::DISPID_Restart, {}, NoSetup, {}, {"run"}, false, {Call("TargetRunning")}, 1},
        {"StopDebugging", D::DISPID_StopDebugging, {}, NoSetup, {}, {}, true, {Call("DebuggingStopped")}},
        {"Break",
         D::DISPID_Break,
         {},
         Client([](CKsxVevazIdezov& c) { return c.Restart(); }),
         {},
         {"halt at", "read state -> 2", "source of"},
         false,
         {Call("TargetHalted")},
         1},
        {"GetValue",
         D::DISPID_GetValue,
         {"counter"},
         Kestrix({}),
         {"print v.value(counter)"},
         {"read message -> 0 \"0\""},
         false,
         {Call("ShowValue", {"counter", "0"})}},
        {"AddWatchVariable", D::DISPID_AddWatchVariable, {"speed"}, NoSetup, {"v.aw %sp speed"}, {}, false, {}},
        {"RemoveWatchVariable",
         D::DISPID_RemoveWatchVariable,
         {"speed"},
         Kestrix({"v.aw %sp speed"}),
         {"v.dw %sp speed"},
         {},
         false,
         {}},
        {"GoToSelection",
         D::DISPID_GoToSelection,
         {},
         NoSetup,
         {},
         {"read selection -> main.c:44"},
         false,
         {Call("ShowSelection", {"main.c", 44, 44})}},
        {"Init",
         D::DISPID_Init,
         {"motor"},
         NoSetup,
         {},
         {"attach device 1", "read state -> 2", "source of"},
         false,
         {Call("Init", {"motor"}), Call("DebuggingStarted"), Call("TargetHalted"),
          Call("ShowStopLocation", {"main.c", 44}), Call("ConfirmStart", {""})}},
        {"RequestA", D::DISPID_RequestA, {}, NoSetup, {}, {}, false, {Call("ConfirmRequestA", {1})}},
        {"TextRequestA",
         D::DISPID_TextRequestA,
         {"Zeile \xC3\xA4 1"},
         NoSetup,
         {},
         {},
         false,
         {Call("ConfirmTextRequestA", {"Zeile \xC3\xA4 1", 1})}},
        {"RequestB", D::DISPID_RequestB, {}, NoSetup, {}, {}, false, {Call("ConfirmRequestB", {1})}},
        {"TextRequestB", D::DISPID_TextRequestB, {""}, NoSetup, {}, {}, false, {Call("ConfirmTextRequestB", {"", 1})}},
        {"RequestC", D::DISPID_RequestC, {}, NoSetup, {}, {}, false, {Call("ConfirmRequestC", {1})}},
        {"TextRequestC",
         D::DISPID_TextRequestC,
         {"c"},
         NoSetup,
         {},
         {},
         false,
         {Call("ConfirmTextRequestC", {"c", 1})}},
    };
}

class EditorEvent : public SessionFixture, public ::testing::WithParamInterface<EventCase> {};

TEST_P(EditorEvent, ReachesKestrixAndTheEditorHearsItsConfirmation) {
    const EventCase& c = GetParam();
    StartConnected();
    // Runs before the history is cleared, so the calls made by the setup do not count as the
    // event's own.
    c.setup(*session_, *kestrix_);
    ForgetHistory();
    // The setup may have set the flag: Restart, which prepares Break, leaves it at 1. Break is
    // expected to leave 1 too, so without this reset its check would pass whatever Break did.
    SetForceReport(0);

    FireAndWait(c.dispid, c.args);

    EXPECT_EQ(CommandLines(), c.commandLines);
    EXPECT_TRUE(ContainsInOrder(SimCalls(), c.calls)) << ::testing::PrintToString(SimCalls());
    // An empty fragment list matches any record, so events that should make no call need this
    // extra check. Exit and StopDebugging are included: closing the link is not recorded as a
    // call. Events with command lines but no fragments, such as AddWatchVariable, are left out.
    if (c.commandLines.empty() && c.calls.empty()) {
        EXPECT_TRUE(SimCalls().empty()) << ::testing::PrintToString(SimCalls());
    }
    if (c.disconnects) {
        EXPECT_TRUE(WaitDisconnected(*kestrix_));
        EXPECT_EQ(session_->Snapshot().m_nState, NotConnected);
    }
    EXPECT_EQ(editor_.Calls(), c.editorHears);
    EXPECT_EQ(ForceReport(), c.forceReport);
    EXPECT_TRUE(desktop_.Boxes().empty()) << ::testing::PrintToString(desktop_.BoxTexts());
}

INSTANTIATE_TEST_SUITE_P(All23, EditorEvent, ::testing::ValuesIn(EventCases()),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(EditorEventTable, CoversEveryEventOnce) {
    // One slot more than there are events, so that the ids 1 to 23 can be used as indexes
    // directly; slot 0 stays unused.
    std::vector<bool> seen(24, false);
    for (const auto& c : EventCases()) {
        // ASSERT rather than EXPECT, because an id outside the range would index past the vector.
        ASSERT_GE(c.dispid, 1);
        ASSERT_LE(c.dispid, 23);
        EXPECT_FALSE(seen[static_cast<std::size_t>(c.dispid)]) << c.name;
        seen[static_cast<std::size_t>(c.dispid)] = true;
    }
    // Starts behind the unused slot 0. Together with the check for repeats, 23 marked slots mean
    // that each id occurs exactly once.
    EXPECT_EQ(std::count(seen.begin() + 1, seen.end(), true), 23);
}

// ---- Results and the edges of the table ------------------------------------------------------------

class Binding : public SessionFixture {
protected:
    int CallClient(std::function<int(CKsxVevazIdezov&)> operation) {
        auto result = session_->Call(std::move(operation));
        EXPECT_TRUE(result.has_value());
        // -1 is neither success (1) nor refusal (0), so a call without a result also fails the
        // caller's own comparison.
        return result.value_or(-1);
    }
};

TEST_F(Binding, StopDebuggingThenInitIsRefusedWithoutAnyCallUntilStartDebugging) {
    StartConnected();
    EXPECT_EQ(CallClient([](CKsxVevazIdezov& c) { return c.StopDebugging(); }), 1);
    ASSERT_TRUE(WaitDisconnected(*kestrix_));
    ForgetHistory();

    // Three ways into Init are tried after StopDebugging: the editor's event, a direct call and
    // the follower's tick. The checks below cover all of them at once.
    FireAndWait(D::DISPID_Init, {"motor"});
    EXPECT_EQ(CallClient([](CKsxVevazIdezov& c) { return c.Init("motor", 0); }), 0);
    EXPECT_TRUE(session_->Tick()) << "the follower's silent Init is refused too";
    EXPECT_TRUE(editor_.Calls().empty());
    EXPECT_TRUE(desktop_.Boxes().empty());
    // Refused before the link is opened: not even a connect was sent.
    EXPECT_TRUE(kestrix_->Record().datagrams.empty());
    EXPECT_EQ(session_->Snapshot().m_nState, NotConnected);

    // StartDebugging connects again ("do start" lets the target run) and re-enables Init.
    EXPECT_EQ(CallClient([](CKsxVevazIdezov& c) { return c.StartDebugging(); }), 1);
    // The editor's Init is absent here: StartDebugging reconnects without initialising the editor
    // again.
    EXPECT_EQ(editor_.Calls(), (std::vector<EcCall>{Call("DebuggingStarted"), Call("ConfirmStart", {""})}));
    EXPECT_EQ(session_->Snapshot().m_nState, Running);
    EXPECT_EQ(CommandLines(), (std::vector<std::string>{"do start"}));
    editor_.ClearCalls();
    // Init is accepted again. The target is running by now, so the editor hears neither
    // TargetHalted nor a stop location.
    FireAndWait(D::DISPID_Init, {"motor"});
    EXPECT_EQ(editor_.Calls(),
              (std::vector<EcCall>{Call("Init", {"motor"}), Call("DebuggingStarted"), Call("ConfirmStart", {""})}));
}

TEST_F(Binding, StartDebuggingThatCannotConnectFailsButStillClearsStopped) {
    StartConnected();
    ASSERT_EQ(CallClient([](CKsxVevazIdezov& c) { return c.StopDebugging(); }), 1);
    // Added after the stop, so only the reconnect inside StartDebugging meets the refusal.
    ASSERT_TRUE(kestrix_->AddFault("refuse=0.0.0.0"));
    ForgetHistory();

    EXPECT_EQ(CallClient([](CKsxVevazIdezov& c) { return c.StartDebugging(); }), 0);
    EXPECT_TRUE(editor_.Calls().empty());
    EXPECT_EQ(ForceReport(), 0);
    // The flag is read through Run, inside the session. The start value -1 would remain if the
    // function were not run, and so could not pass for a cleared flag.
    int stopped = -1;
    session_->Run([&](CKsxVevazIdezov& c, CDebugger&) { stopped = c.m_bStopped; });
    EXPECT_EQ(stopped, 0);
    // Only the controller's own prompt: StartDebugging shows no box of its own.
    ASSERT_EQ(desktop_.Boxes().size(), 1u);
    EXPECT_EQ(desktop_.Boxes()[0].buttons, MessageButtons::RetryCancel);
}

TEST_F(Binding, StartDebuggingScriptComesFromTheSettings) {
    auto settings = Settings();
    // The name is appended to "do "; with the fixture's own settings the same command is "do
    // start".
    settings.script = "motor_test";
    ASSERT_EQ(StartSession(settings), 1);
    ForgetHistory();
    EXPECT_EQ(CallClient([](CKsxVevazIdezov& c) { return c.StartDebugging(); }), 1);
    EXPECT_EQ(CommandLines(), (std::vector<std::string>{"do motor_test"}));
}

TEST_F(Binding, StepsWhileRunningConfirmNothingReturnOneAndOnlyStepIntoLeavesTheReportUnforced) {
    StartConnected();
    // Puts the controller into Running, the state in which the steps below have nothing to do.
    ASSERT_EQ(CallClient([](CKsxVevazIdezov& c) { return c.Restart(); }), 1);
    const struct {
        const char* name;
        std::function<int(CKsxVevazIdezov&)> step;
        int forceReport;
    } steps[] = {
        {"StepOver", [](CKsxVevazIdezov& c) { return c.StepOver(); }, 1},
        {"StepInto", [](CKsxVevazIdezov& c) { return c.StepInto(); }, 0},
        {"StepOut", [](CKsxVevazIdezov& c) { return c.StepOut(); }, 1},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        ForgetHistory();
        // Reset for every step: StepOver leaves 1, which would otherwise still be there when
        // StepInto is expected to leave 0.
        SetForceReport(0);
        // The result is 1 although no step was made, so a caller cannot tell from it whether the
        // target moved.
        EXPECT_EQ(CallClient(s.step), 1);
        EXPECT_TRUE(editor_.Calls().empty());
        EXPECT_EQ(ForceReport(), s.forceReport);
        EXPECT_TRUE(CommandLines().empty()) << "a step while running sends nothing";
    }
}

TEST_F(Binding, BreakWhileTheEditorKnowsTheTargetHaltedSkipsTheReportButStillForcesTheNextOne) {
    StartConnected();  // the editor heard TargetHalted at start-up
    // In the event table Break follows a Restart and is reported. Here no such change lies between
    // the two halts, so the editor is not told twice.
    EXPECT_EQ(CallClient([](CKsxVevazIdezov& c) { return c.Break(); }), 1);
    EXPECT_TRUE(editor_.Calls().empty());
    EXPECT_EQ(ForceReport(), 1);
}

TEST_F(Binding, GoToSelectionWithoutALineShowsLineOneTwice) {
    StartConnected();
    kestrix_->SetSelection("motor.c", 0);
    EXPECT_EQ(CallClient([](CKsxVevazIdezov& c) { return c.GoToSelection(); }), 1);
    EXPECT_EQ(editor_.Calls(), (std::vector<EcCall>{Call("ShowSelection", {"motor.c", 1, 1})}));
}

TEST_F(Binding, BreakpointRefusedByKestrixTellsTheEditorNothingAndLeavesTheReportAlone) {
    StartConnected();
    // The refusal comes back as the result 0 and as a box with KESTRIX's message.
    // ConfirmAddBreakpoint is left out, so the editor is not told of a breakpoint that does not
    // exist.
    EXPECT_EQ(CallClient([](CKsxVevazIdezov& c) { return c.AddBreakpoint("main.c", 46); }), 0);
    EXPECT_TRUE(editor_.Calls().empty());
    EXPECT_EQ(ForceReport(), 0);
    ASSERT_EQ(desktop_.Boxes().size(), 1u);
    EXPECT_EQ(desktop_.Boxes()[0].caption, "Notification");
    EXPECT_EQ(desktop_.Boxes()[0].text.rfind("Message from KESTRIX:  \n", 0), 0u);
}

TEST_F(Binding, OperationsReturnTheEditorsAnswerOfTheirLastCall) {
    StartConnected();
    // Each operation is paired with the last editor method it calls, since that one's answer
    // decides the result.
    const struct {
        const char* method;
        std::function<int(CKsxVevazIdezov&)> operation;
    } cases[] = {
        {"ConfirmAddBreakpoint", [](CKsxVevazIdezov& c) { return c.AddBreakpoint(kMotor, 26); }},
        {"ShowValue", [](CKsxVevazIdezov& c) { return c.GetValue("speed"); }},
        {"ConfirmStepInto", [](CKsxVevazIdezov& c) { return c.StepInto(); }},
        {"ShowSelection", [](CKsxVevazIdezov& c) { return c.GoToSelection(); }},
        {"ConfirmTextRequestC", [](CKsxVevazIdezov& c) { return c.TextRequestC("x"); }},
        {"ConfirmStart", [](CKsxVevazIdezov& c) { return c.Init("", 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        // S_FALSE counts as a success code in COM, so the 0 expected here shows that the result is
        // 1 for S_OK and not for every code that passes SUCCEEDED.
        editor_.SetResult(c.method, com::S_FALSE);
        EXPECT_EQ(CallClient(c.operation), 0);
        editor_.SetResult(c.method, com::S_OK);
        // The operation runs a second time on the state the first run left, so it must also work
        // when repeated, for instance with the breakpoint already set.
        EXPECT_EQ(CallClient(c.operation), 1);
    }
}

TEST_F(Binding, SilentInitSkipsTheEditorsInitAndShowsNoBoxOnFailure) {
    StartConnected();
    ASSERT_EQ(CallClient([](CKsxVevazIdezov& c) { return c.Exit(); }), 1);
    // The link was closed by Exit, so Init has to connect again and is refused.
    ASSERT_TRUE(kestrix_->AddFault("refuse=0.0.0.0"));
    ForgetHistory();
    EXPECT_EQ(CallClient([](CKsxVevazIdezov& c) { return c.Init("", 1); }), 0);
    EXPECT_TRUE(editor_.Calls().empty());
    // With the flag at 0 the same refusal shows two boxes, the controller's prompt and the
    // binding's message; the silent form leaves only the return value 0.
    EXPECT_TRUE(desktop_.Boxes().empty());
}

TEST(UnboundClient, RefusesEveryControllerOperationWithoutTouchingTheEditor) {
    platform::ScriptedDesktop desktop;
    testsupport::EcStandinInproc editor;
    // Registered before the client is built, because the client creates its editor object on
    // construction. With a working editor in place, the empty call list below shows restraint and
    // not a missing object.
    testsupport::EcStandinRegistration registration(editor);
    CKsxVevazIdezov client(&desktop);  // m_pDebugger and m_pMainFrame still null
    const std::function<int(CKsxVevazIdezov&)> operations[] = {
        [](CKsxVevazIdezov& c) { return c.Init("", 0); },
        [](CKsxVevazIdezov& c) { return c.StartDebugging(); },
        [](CKsxVevazIdezov& c) { return c.StopDebugging(); },
        [](CKsxVevazIdezov& c) { return c.Break(); },
        [](CKsxVevazIdezov& c) { return c.StepOver(); },
        [](CKsxVevazIdezov& c) { return c.AddBreakpoint("main.c", 44); },
        [](CKsxVevazIdezov& c) { return c.GetValue("counter"); },
        [](CKsxVevazIdezov& c) { return c.GoToSelection(); },
    };
    // All operations use the same client, so a refused one must not leave anything behind that
    // lets a later one through.
    for (const auto& operation : operations) EXPECT_EQ(operation(client), 0);
    // Init("", 0) would normally call the editor's Init first; here the missing controller is
    // noticed before that.
    EXPECT_TRUE(editor.Calls().empty());
    EXPECT_TRUE(desktop.Boxes().empty());
    // Comes after the check for an empty call list, because RequestA does reach the editor with
    // its confirmation.
    EXPECT_EQ(client.RequestA(), 1) << "requests that need no controller still work";
}

}  // namespace
}  // namespace binding_test
