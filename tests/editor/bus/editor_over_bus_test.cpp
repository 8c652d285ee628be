// Pontiva with its editor in another process: the editor client, the binding, the session thread
// and the real link against the simulator, with ec-standin as the editor on the session bus.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <optional>
#include <thread>

#include "debugger/app_context.h"
#include "editor/bus/ec_debug_bus_bridge.h"
#include "editor/ec_client.h"
#include "editor/session.h"
#include "editor/state_follower.h"
#include "platform/scripted_desktop.h"
#include "sim/kestrix_sim.h"
#include "tests/editor/bus/bus_test_support.h"
#include "tests/editor/recording_client.h"
#include "tests/support/process.h"
#include "tests/support/wait_until.h"

namespace {

using namespace dbustest;
using testing::ElementsAre;
using testing::HasSubstr;
using testsupport::EcArg;
using testsupport::EcCall;
using namespace std::chrono_literals;

class EditorOverBusTest : public testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SESSION_BUS();
        ResetPollTimerForTest();
        sim::KestrixSim::Options options;
        options.sim.manualClock = true;  // the target moves only when the test says so
        kestrix_ = std::make_unique<sim::KestrixSim>(std::move(options));
        std::string error;
        ASSERT_TRUE(kestrix_->Start(&error)) << error;
    }

    void TearDown() override {
        session_.reset();
        bridge_.reset();
        ResetPollTimerForTest();
    }

    // The bridge as the application installs it: its failure texts go to the log.
    void InstallBridge(int callTimeoutMs = editor::bus::kDefaultCallTimeoutMs) {
        editor::bus::EcDebugBusOptions options;
        options.callTimeoutMs = callTimeoutMs;
        options.log = [](const std::string& text) { LogMessage(text); };
        bridge_ = std::make_unique<editor::bus::EcDebugBusBridge>(options);
        ASSERT_TRUE(bridge_->Connected());
        bridge_->InstallResolver();
    }

    int StartSession() {
        editor::SessionSettings settings;
        settings.node = "127.0.0.1";
        settings.port = std::to_string(kestrix_->port());
        settings.desktop = &desktop_;
        settings.manualTicks = true;
        settings.freshLink = true;
        session_ = std::make_unique<editor::Session>(settings);
        return session_->Start();
    }

    // Waits until the editor has printed `count` more lines than `from`, and returns them.
    std::vector<std::string> EditorHears(StandinProcess& editor, std::size_t from, std::size_t count) {
        EXPECT_TRUE(editor.WaitForOutputLines(from + count)) << testing::PrintToString(editor.Output());
        const auto all = editor.Output();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
    }

    platform::ScriptedDesktop desktop_;
    std::unique_ptr<sim::KestrixSim> kestrix_;
    std::unique_ptr<editor::bus::EcDebugBusBridge> bridge_;
    std::unique_ptr<editor::Session> session_;  // ends before the bridge
};

TEST_F(EditorOverBusTest, AWholeSession) {
    InstallBridge();
    StandinProcess editor;
    ASSERT_TRUE(editor.Ready());

    // Start-up: the editor's Init, then the state found: halted at the entry.
    ASSERT_EQ(StartSession(), 1);
    EXPECT_THAT(EditorHears(editor, 0, 5), ElementsAre("Init \"\"", "DebuggingStarted", "TargetHalted",
                                                       "ShowStopLocation \"main.c\" 44", "ConfirmStart \"\""));

    editor.Send("AddBreakpoint motor.c 43");
    EXPECT_THAT(EditorHears(editor, 5, 1), ElementsAre("ConfirmAddBreakpoint \"motor.c\" 43 1 1"));
    EXPECT_THAT(kestrix_->Record().CommandLines(), testing::Contains("b.s \\motor_c\\43"));

    editor.Send("StartDebugging");
    EXPECT_THAT(EditorHears(editor, 6, 2), ElementsAre("DebuggingStarted", "ConfirmStart \"\""));
    ASSERT_EQ(kestrix_->Target().state, sim::RunState::kRunning);

    // The target runs into the breakpoint; the follower's next tick shows where.
    kestrix_->AdvanceClock(1000);
    ASSERT_EQ(kestrix_->Target().state, sim::RunState::kStopped);
    ASSERT_TRUE(session_->Tick());
    EXPECT_THAT(EditorHears(editor, 8, 2), ElementsAre("TargetHalted", "ShowStopLocation \"motor.c\" 43"));

    editor.Send("StepOver");
    const auto stepped = EditorHears(editor, 10, 1);
    ASSERT_EQ(stepped.size(), 1u);
    EXPECT_EQ(stepped[0].rfind("ConfirmStepOver \"", 0), 0u) << stepped[0];

    editor.Send("GetValue running");
    EXPECT_THAT(EditorHears(editor, 11, 1), ElementsAre("ShowValue \"running\" \"1\""));

    // A watch tells the editor nothing; KESTRIX has it once the session thread is done.
    editor.Send("AddWatchVariable speed");
    editor.Send("StopDebugging");
    EXPECT_THAT(EditorHears(editor, 12, 1), ElementsAre("DebuggingStopped"));
    EXPECT_THAT(kestrix_->Target().watches, testing::Contains("speed"));

    session_->Shutdown();
    EXPECT_TRUE(desktop_.Boxes().empty()) << testing::PrintToString(desktop_.BoxTexts());
    // Nothing went wrong on the bus, so the bridge wrote nothing to the log.
    for (const std::string& line : session_->Log().Texts()) EXPECT_THAT(line, testing::Not(HasSubstr("EcDebugBus")));
}

TEST_F(EditorOverBusTest, ASignalFromAnotherConnectionDoesNotDriveTheDebugger) {
    InstallBridge();
    StandinProcess editor;
    ASSERT_TRUE(editor.Ready());
    ASSERT_EQ(StartSession(), 1);
    ASSERT_TRUE(editor.WaitForOutputLines(5));
    kestrix_->ClearRecord();

    // Anyone on the bus may emit the editor's signals; only the editor's own are heard.
    for (const std::vector<std::string>& signal :
         {std::vector<std::string>{"io.pontiva.IEcDebugEvents.AddBreakpoint", "'motor.c'", "43"},
          std::vector<std::string>{"io.pontiva.IEcDebugEvents.StopDebugging"}}) {
        std::vector<std::string> args = {"emit", "--session", "--object-path", "/io/pontiva/EcDebug", "--signal"};
        args.insert(args.end(), signal.begin(), signal.end());
        const auto emitted = test_support::RunProcess(GdbusPath(), args);
        ASSERT_EQ(emitted.exitCode, 0) << emitted.err;
    }
    editor.Send("RequestA");
    EXPECT_THAT(EditorHears(editor, 5, 1), ElementsAre("ConfirmRequestA 1"));
    ASSERT_TRUE(session_->Drain());
    EXPECT_TRUE(kestrix_->Record().CommandLines().empty()) << testing::PrintToString(kestrix_->Record().CommandLines());
    EXPECT_TRUE(kestrix_->Target().attached);
    EXPECT_EQ(session_->Snapshot().m_nState, Stopped);

    editor.Send("StopDebugging");
    EXPECT_THAT(EditorHears(editor, 6, 1), ElementsAre("DebuggingStopped"));
}

// Every event reaches the client operation of its name with its arguments, on the bridge's event
// thread, before anything else has run (the client's default dispatcher runs it at once).
TEST_F(EditorOverBusTest, EverySignalReachesItsOperationWithItsArguments) {
    InstallBridge();
    StandinProcess editor;
    ASSERT_TRUE(editor.Ready());
    editortest::RecordingClient client(&desktop_);
    ASSERT_NE(client.m_ptrEcDebug, nullptr) << testing::PrintToString(desktop_.BoxTexts());
    // Run each operation at once on the delivering thread, as by default; setting it (under the
    // client's lock) publishes the finished client to that thread.
    client.SetEventDispatcher([](std::function<void()> operation) { operation(); });

    struct Case {
        std::string line;
        EcCall operation;
    };
    const std::vector<Case> cases = {
        {"AddBreakpoint Motör.c 42", {"AddBreakpoint", {"Motör.c", 42}}},
        {"RemoveBreakpoint \"dir with blanks/motor.c\" -1", {"RemoveBreakpoint", {"dir with blanks/motor.c", -1}}},
        {"EnableBreakpoint ÄÖÜ.c 7", {"EnableBreakpoint", {"ÄÖÜ.c", 7}}},
        {"DisableBreakpoint 日本.c 2147483647", {"DisableBreakpoint", {"日本.c", 2147483647}}},
        {"StepOver", {"StepOver", {}}},
        {"StepInto", {"StepInto", {}}},
        {"StepOut", {"StepOut", {}}},
        {"Exit", {"Exit", {}}},
        {"StartDebugging", {"StartDebugging", {}}},
        {"Restart", {"Restart", {}}},
        {"StopDebugging", {"StopDebugging", {}}},
        {"Break", {"Break", {}}},
        {"GetValue zähler", {"GetValue", {"zähler"}}},
        {"AddWatchVariable \"a[1].b\"", {"AddWatchVariable", {"a[1].b"}}},
        {"RemoveWatchVariable \"\\u00b5s\"", {"RemoveWatchVariable", {"µs"}}},
        {"GoToSelection", {"GoToSelection", {}}},
        {"Init \"\"", {"Init", {"", 0}}},
        {"RequestA", {"RequestA", {}}},
        {"TextRequestA \"€ 5\"", {"TextRequestA", {"€ 5"}}},
        {"RequestB", {"RequestB", {}}},
        {"TextRequestB \"\"", {"TextRequestB", {""}}},
        {"RequestC", {"RequestC", {}}},
        {"TextRequestC \"tab\\there\"", {"TextRequestC", {"tab\there"}}},
    };
    std::vector<EcCall> expected;
    for (const Case& c : cases) {
        editor.Send(c.line);
        expected.push_back(c.operation);
    }
    test_support::WaitUntil([&] { return client.Operations().size() >= expected.size(); }, kWait);
    const auto operations = client.Operations();
    EXPECT_EQ(operations, expected);
    for (const EcCall& op : operations) EXPECT_NE(op.thread, std::this_thread::get_id()) << op.method;
    EXPECT_TRUE(editor.Errors().size() == 1) << testing::PrintToString(editor.Errors());  // only "serving ..."
}

TEST_F(EditorOverBusTest, WithoutAnEditorOnTheBusTheClientShowsTheCreationError) {
    InstallBridge();
    CEcVevazIdezov client(&desktop_);
    EXPECT_EQ(client.m_ptrEcDebug, nullptr);
    ASSERT_EQ(desktop_.BoxTexts().size(), 1u);
    EXPECT_EQ(desktop_.BoxTexts()[0],
              "CEcVevazIdezov::\nCEcVevazIdezov():\nFehler beim Instantiieren des Debug-Objektes:\n"
              "hr = m_ptrEcDebug.CoCreateInstance(CLSID_EcDebug);\nhr==80040154");
    EXPECT_EQ(client.ShowStopLocation("motor.c", 1), 0);
}

TEST_F(EditorOverBusTest, TheEditorVanishingMidSessionFailsItsCallsAndTheSessionGoesOn) {
    InstallBridge();
    StandinProcess editor;
    ASSERT_TRUE(editor.Ready());
    ASSERT_EQ(StartSession(), 1);
    ASSERT_TRUE(editor.WaitForOutputLines(5));

    editor.Signal(SIGKILL);
    ASSERT_TRUE(editor.WaitForExit().has_value());

    // KESTRIX's target runs: the follower's report to the editor fails, the session does not.
    kestrix_->ForceState(sim::RunState::kRunning);
    ASSERT_TRUE(session_->Tick());
    const auto texts = session_->Log().Texts();
    EXPECT_THAT(texts, testing::Contains(HasSubstr("EcDebugBusProxy::TargetRunning: hr==80010108: ")))
        << testing::PrintToString(texts);
    EXPECT_EQ(session_->Snapshot().m_nState, Running);

    // Requests from the window still reach KESTRIX; only the editor's confirmation fails.
    kestrix_->ClearRecord();
    EXPECT_EQ(session_->Call([](CKsxVevazIdezov& c) { return c.Break(); }), 0);
    EXPECT_EQ(kestrix_->Target().state, sim::RunState::kStopped);
    session_->Shutdown();
    EXPECT_TRUE(desktop_.Boxes().empty()) << testing::PrintToString(desktop_.BoxTexts());
}

TEST_F(EditorOverBusTest, AnEditorCallThatNeverReturnsFailsInBoundedTimeAndTheNextOneWorks) {
    InstallBridge(1500);
    StandinProcess editor({"--hang", "ShowValue"});
    ASSERT_TRUE(editor.Ready());
    ASSERT_EQ(StartSession(), 1);
    ASSERT_TRUE(editor.WaitForOutputLines(5));

    editor.Send("GetValue counter");
    EXPECT_THAT(EditorHears(editor, 5, 1), ElementsAre(HasSubstr("ShowValue \"counter\" ")));
    editor.Send("StepInto");
    const auto next = EditorHears(editor, 6, 1);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].rfind("ConfirmStepInto \"", 0), 0u) << next[0];
    EXPECT_THAT(session_->Log().Texts(),
                testing::Contains(HasSubstr("EcDebugBusProxy::ShowValue: hr==8001011f: no answer from the editor "
                                            "within 1500 ms")));
}

}  // namespace
