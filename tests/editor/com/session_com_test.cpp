// The whole session over Windows' real COM runtime: the session assembly in this process, the
// stand-in editor (ec-standin.exe) activated by CoCreateInstance in its own, and the simulator as
// KESTRIX on loopback. The editor's events reach KESTRIX as the binding's table says, and the
// editor hears the same confirmations as on Linux.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debugger/app_context.h"
#include "editor/session.h"
#include "editor/state_follower.h"
#include "platform/scripted_desktop.h"
#include "sim/kestrix_sim.h"
#include "tests/editor/com/com_process.h"
#include "tests/editor/com/session_against.h"

namespace {

using comtest::RegisteredStandin;

TEST(SessionOverCom, EditorEventsAcrossProcessesReachKestrixAndTheEditorHearsItsConfirmations) {
    // Each row: the event the editor fires, then the call it waits for before the next one.
    const char* const script =
        "wait ConfirmStart\n"
        "AddBreakpoint \"C:\\\\src\\\\Motor.c\" 26\n"
        "wait ConfirmAddBreakpoint\n"
        "GetValue counter\n"
        "wait ShowValue\n"
        "GoToSelection\n"
        "wait ShowSelection\n"
        "TextRequestA \"Zeile 1\"\n"
        "wait ConfirmTextRequestA\n"
        "RequestB\n"
        "wait ConfirmRequestB\n";
    RegisteredStandin standin(script);
    ASSERT_TRUE(standin.Registered());

    ResetPollTimerForTest();
    sim::KestrixSim::Options options;
    options.sim.manualClock = true;
    sim::KestrixSim kestrix(std::move(options));
    std::string error;
    ASSERT_TRUE(kestrix.Start(&error)) << error;

    platform::ScriptedDesktop desktop;
    {
        editor::Session session(comtest::SessionAgainst(kestrix, &desktop));
        ASSERT_EQ(session.Start(), 1);
        const std::vector<std::string> expected = {
            "Init \"\"",
            "DebuggingStarted",
            "TargetHalted",
            "ShowStopLocation \"main.c\" 44",
            "ConfirmStart \"\"",
            "ConfirmAddBreakpoint \"C:\\\\src\\\\Motor.c\" 26 1 1",
            "ShowValue \"counter\" \"0\"",
            "ShowSelection \"main.c\" 44 44",
            "ConfirmTextRequestA \"Zeile 1\" 1",
            "ConfirmRequestB 1",
        };
        ASSERT_TRUE(standin.WaitForCalls(expected.size())) << ::testing::PrintToString(standin.Calls());
        ASSERT_TRUE(session.Drain());
        EXPECT_EQ(standin.Calls(), expected);
        EXPECT_EQ(kestrix.Record().CommandLines(),
                  (std::vector<std::string>{"print", "b.s \\motor_c\\26", "print v.value(counter)"}));
        EXPECT_TRUE(desktop.Boxes().empty()) << ::testing::PrintToString(desktop.BoxTexts());
    }
    ResetPollTimerForTest();
}

}  // namespace
