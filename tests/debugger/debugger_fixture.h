// Test fixtures for the debugger controller: a main frame that records its log lines, and a test
// base that gives every test a fresh link (KsxContext), its own application context and, on
// request, a KESTRIX simulator on a free loopback port.
#pragma once

#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "debugger/app_context.h"
#include "debugger/debugger.h"
#include "link/ksx.h"
#include "platform/scripted_desktop.h"
#include "sim/kestrix_sim.h"

namespace debugger_test {

// The main frame as the controller sees it: records log lines, owns a ScriptedDesktop and the
// controller, whose back pointer it sets. Thread-safe log.
class RecordingMainFrame : public IMainFrame {
public:
    RecordingMainFrame() { debugger.m_pMainFrame = this; }

    void AddLogLine(std::string text) override;
    platform::DesktopServices& Desktop() override { return desktop; }
    CDebugger& Debugger() override { return debugger; }

    std::vector<std::string> Lines() const;
    void ClearLines();

    platform::ScriptedDesktop desktop;
    CDebugger debugger;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// One remote call as the simulator saw it, in a short stable form:
// "attach 1", "command <line>", "read message", "read state", "read pc", "step <mode>", "run",
// "halt", "source", "selection", "lookup <symbol>".
std::string DescribeCall(const sim::CallEvent& call);

// For what the simulator's thread does after a call has returned (datagrams that need no answer).
using test_support::WaitUntil;

// The simulator with a target given as target-file text (the built-in one when empty) and a
// manual clock, so the target moves only when a test says so.
std::unique_ptr<sim::KestrixSim> StartSimulator(const std::string& targetText = {});

class DebuggerTest : public ::testing::Test {
protected:
    DebuggerTest();
    ~DebuggerTest() override;

    // Starts the simulator and points the application's node and port at it.
    void UseSimulator(const std::string& targetText = {});
    // Opens a silent session with the simulator and clears what that left in the log, the boxes
    // and the simulator's record.
    void Connect();
    // Remote calls the simulator recorded since the last ClearRecord, repeats left out.
    std::vector<std::string> Calls() const;
    void ClearAll();

    CDebugger& debugger() { return frame.debugger; }
    platform::ScriptedDesktop& desktop() { return frame.desktop; }

    ksx::KsxContext context;
    ksx::KsxContext::Scope scope{context};
    AppContext app;
    RecordingMainFrame frame;
    std::unique_ptr<sim::KestrixSim> kestrix;
};

}  // namespace debugger_test
