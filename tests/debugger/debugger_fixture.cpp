/*
 * Puts a debugger controller, a recording main frame and a KESTRIX simulator together for the
 * tests. StartSimulator parses the target text and starts the simulator, or reports a test failure
 * and returns null. UseSimulator copies the simulator's port into the application context, and
 * Connect then opens the session, so UseSimulator has to run first. Calls turns the simulator's
 * record into short texts through DescribeCall, and ClearAll empties log, desktop and record
 * together.
 */
#include "tests/debugger/debugger_fixture.h"

#include <thread>

#include "link/wire.h"
#include "sim/target_file.h"

namespace debugger_test {

void RecordingMainFrame::AddLogLine(std::string text) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(text));
}

// Returns a copy taken under the lock, so a test can walk through it while another thread still
// appends.
std::vector<std::string> RecordingMainFrame::Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

void RecordingMainFrame::ClearLines() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

std::string DescribeCall(const sim::CallEvent& call) {
    switch (call.command) {
        case wire::CMD_ATTACH: return "attach " + std::to_string(call.subCommand);
        case wire::CMD_COMMAND: return "command " + call.text;
        case wire::CMD_MESSAGE: return "read message";
        case wire::CMD_TARGET:
            switch (call.subCommand) {
                case wire::SUB_READ_STATE: return "read state";
                case wire::SUB_READ_PC: return "read pc";
                case wire::SUB_SINGLE_STEP:
                    // A step recorded without a parameter becomes "step ?", because reading
                    // element 0 of an empty vector is undefined.
                    return "step " + (call.parameters.empty() ? std::string("?") : std::to_string(call.parameters[0]));
                case wire::SUB_RUN: return "run";
                case wire::SUB_HALT: return "halt";
                case wire::SUB_SOURCE_OF_ADDRESS: return "source";
                case wire::SUB_READ_SELECTION: return "selection";
                case wire::SUB_LOOKUP_SYMBOL: return "lookup " + call.text;
                default: break;
            }
            break;
        default: break;
    }
    // Reached by a command or subcommand that has no text above, so an unexpected call still shows
    // up in a comparison.
    return "call " + std::to_string(call.command) + "/" + std::to_string(call.subCommand);
}

std::unique_ptr<sim::KestrixSim> StartSimulator(const std::string& targetText) {
    sim::KestrixSim::Options options;
    options.sim.manualClock = true;
    if (!targetText.empty()) {
        std::string error;
        options.sim.target = sim::ParseTargetFile(targetText, &error);
        if (!options.sim.target) {
            ADD_FAILURE() << "bad target text: " << error;
            return nullptr;
        }
    }
    auto kestrix = std::make_unique<sim::KestrixSim>(options);
    std::string error;
    if (!kestrix->Start(&error)) {
        ADD_FAILURE() << "simulator did not start: " << error;
        return nullptr;
    }
    return kestrix;
}

DebuggerTest::DebuggerTest() {
    app.m_pMainFrame = &frame;
    SetTheApp(&app);
}

// The body runs before the members are destroyed, so simulator, frame and application all still
// exist here.
DebuggerTest::~DebuggerTest() {
    // Close the link while the simulator still listens, then let the built-in application back in.
    KsxClose();
    SetTheApp(nullptr);
}

void DebuggerTest::UseSimulator(const std::string& targetText) {
    kestrix = StartSimulator(targetText);
    // ASSERT_NE returns from this helper only; the calling test goes on, which is why Connect
    // checks the pointer again.
    ASSERT_NE(kestrix, nullptr);
    app.m_strNode = "127.0.0.1";
    app.m_strPort = std::to_string(kestrix->port());
}

void DebuggerTest::Connect() {
    ASSERT_NE(kestrix, nullptr) << "UseSimulator first";
    ASSERT_EQ(debugger().Init("", 1), 1);
    ASSERT_NE(debugger().m_nState, NotConnected);
    ClearAll();
}

std::vector<std::string> DebuggerTest::Calls() const {
    std::vector<std::string> calls;
    for (const sim::CallEvent& call : kestrix->Record().calls) {
        if (!call.repeated) calls.push_back(DescribeCall(call));
    }
    return calls;
}

void DebuggerTest::ClearAll() {
    frame.ClearLines();
    desktop().Clear();
    // Lets ClearAll run in a test that never called UseSimulator.
    if (kestrix) kestrix->ClearRecord();
}

}  // namespace debugger_test
