// Test helpers for the editor client: a client that records every event operation it receives,
// and a fixture with the stand-in editor registered and a scripted desktop.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "editor/ec_client.h"
#include "platform/scripted_desktop.h"
#include "tests/support/ec_standin_inproc.h"

namespace editortest {

using testsupport::EcArg;
using testsupport::EcCall;

// Records each event operation as an EcCall (texts and numbers) and answers with `answer`. An
// optional hook runs inside every operation.
class RecordingClient : public CEcVevazIdezov {
public:
    using CEcVevazIdezov::CEcVevazIdezov;

    // Returns a copy made under the lock, so a test can inspect it while other threads go on
    // recording.
    std::vector<EcCall> Operations() const {
        std::lock_guard lock(mutex_);
        return ops_;
    }
    // Every operation returns this value: the sink turns 1 into S_OK and 0 into E_FAIL. It is
    // atomic because operations may run on a thread other than the one that sets it.
    std::atomic<int> answer{1};
    // Called with the operation's name on the thread running it. Access is not locked, so set it
    // before any event is fired.
    std::function<void(const std::string&)> hook;

    int Init(std::string module, int silent) override { return Record("Init", {module, silent}); }
    int Exit() override { return Record("Exit", {}); }
    int StartDebugging() override { return Record("StartDebugging", {}); }
    int StopDebugging() override { return Record("StopDebugging", {}); }
    int Break() override { return Record("Break", {}); }
    int Restart() override { return Record("Restart", {}); }
    int AddBreakpoint(std::string file, LONG line) override { return Record("AddBreakpoint", {file, line}); }
    int RemoveBreakpoint(std::string file, LONG line) override { return Record("RemoveBreakpoint", {file, line}); }
    int RequestA() override { return Record("RequestA", {}); }
    int TextRequestA(std::string text) override { return Record("TextRequestA", {text}); }
    int EnableBreakpoint(std::string file, LONG line) override { return Record("EnableBreakpoint", {file, line}); }
    int RequestB() override { return Record("RequestB", {}); }
    int TextRequestB(std::string text) override { return Record("TextRequestB", {text}); }
    int DisableBreakpoint(std::string file, LONG line) override { return Record("DisableBreakpoint", {file, line}); }
    int RequestC() override { return Record("RequestC", {}); }
    int TextRequestC(std::string text) override { return Record("TextRequestC", {text}); }
    int StepOver() override { return Record("StepOver", {}); }
    int StepInto() override { return Record("StepInto", {}); }
    int StepOut() override { return Record("StepOut", {}); }
    int GetValue(std::string name) override { return Record("GetValue", {name}); }
    int AddWatchVariable(std::string name) override { return Record("AddWatchVariable", {name}); }
    int RemoveWatchVariable(std::string name) override { return Record("RemoveWatchVariable", {name}); }
    int GoToSelection() override { return Record("GoToSelection", {}); }

private:
    // The call is stored before the hook runs, so a hook that asks for Operations() already finds
    // it there. The lock is released first for two reasons: such a hook would otherwise deadlock,
    // and holding it would force operations to run one at a time and hide the overlaps a test
    // looks for.
    int Record(std::string name, std::vector<EcArg> args) {
        {
            std::lock_guard lock(mutex_);
            // The thread id is what the dispatch tests use to tell where an operation ran. The
            // name is copied, not moved, because the hook still needs it.
            ops_.push_back({name, std::move(args), std::this_thread::get_id()});
        }
        if (hook) hook(name);
        return answer.load();
    }
    mutable std::mutex mutex_;
    std::vector<EcCall> ops_;
};

class EditorFixture : public ::testing::Test {
protected:
    platform::ScriptedDesktop desktop_;
    testsupport::EcStandinInproc editor_;
    // Declared after editor_, which it refers to, so it is constructed later and destroyed first.
    testsupport::EcStandinRegistration registration_{editor_};
};

}  // namespace editortest
