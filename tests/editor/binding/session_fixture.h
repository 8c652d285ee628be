// The end-to-end set-up of the binding's tests: the simulator on a free port (manual clock, so the
// target moves only when a test says so), the in-process stand-in editor registered as
// CLSID_EcDebug, scripted desktop services, and a Session with manual ticks.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "debugger/app_context.h"
#include "editor/editor_context.h"
#include "editor/session.h"
#include "editor/state_follower.h"
#include "platform/scripted_desktop.h"
#include "sim/kestrix_sim.h"
#include "tests/support/ec_standin_inproc.h"

namespace binding_test {

using namespace std::chrono_literals;
using testsupport::EcArg;
using testsupport::EcCall;

inline EcCall Call(std::string method, std::vector<EcArg> args = {}) {
    return EcCall{std::move(method), std::move(args)};
}

// The link's waits for tests that do not test them: a lost reply costs 1.5 s instead of 5 s and an
// unanswered connection request 200 ms instead of 500 ms, still far more than the simulator on
// loopback needs under load.
inline ksx::LinkWaits ShortWaits() {
    return ksx::LinkWaits{std::chrono::milliseconds(1500), std::chrono::milliseconds(200)};
}

class SessionFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ResetPollTimerForTest();
        sim::KestrixSim::Options options;
        options.sim.manualClock = true;
        ConfigureSim(options);
        kestrix_ = std::make_unique<sim::KestrixSim>(std::move(options));
        std::string error;
        ASSERT_TRUE(kestrix_->Start(&error)) << error;
    }

    void TearDown() override {
        session_.reset();
        ResetPollTimerForTest();
    }

    // Lets a test change the simulator's options before it starts.
    virtual void ConfigureSim(sim::KestrixSim::Options&) {}

    editor::SessionSettings Settings() {
        editor::SessionSettings settings;
        settings.node = "127.0.0.1";
        settings.port = std::to_string(kestrix_->port());
        settings.desktop = &desktop_;
        settings.manualTicks = true;
        settings.freshLink = true;
        settings.linkWaits = ShortWaits();
        return settings;
    }

    // Starts a session and returns Init's result.
    int StartSession(std::optional<editor::SessionSettings> settings = std::nullopt) {
        session_ = std::make_unique<editor::Session>(settings ? std::move(*settings) : Settings());
        return session_->Start();
    }

    // Starts a session that is connected with the target stopped at main.c:44, then forgets what
    // the editor, the simulator and the desktop saw and clears m_bForceReport.
    void StartConnected() {
        ASSERT_EQ(StartSession(), 1);
        ASSERT_EQ(session_->Snapshot().m_nState, Stopped);
        ForgetHistory();
        SetForceReport(0);
    }

    void ForgetHistory() {
        ASSERT_TRUE(session_->Drain());
        editor_.ClearCalls();
        kestrix_->ClearRecord();
        desktop_.Clear();
    }

    // m_bForceReport belongs to the session thread; read and write it there.
    int ForceReport() {
        int value = -1;
        session_->Run([&](CKsxVevazIdezov&, CDebugger&) { value = TheEditorContext().m_bForceReport; });
        return value;
    }
    void SetForceReport(int value) {
        session_->Run([&](CKsxVevazIdezov&, CDebugger&) {
            TheEditorContext().m_bForceReport = static_cast<std::uint8_t>(value);
        });
    }

    // Fires an event from the test thread and waits until the session thread has handled it.
    void FireAndWait(com::DISPID dispid, std::vector<EcArg> args = {}) {
        EXPECT_EQ(editor_.Fire(dispid, args), com::S_OK);
        ASSERT_TRUE(session_->Drain());
    }

    // The summaries of the remote calls the simulator answered since the last ClearRecord.
    std::vector<std::string> SimCalls() const {
        std::vector<std::string> summaries;
        for (const auto& call : kestrix_->Record().calls) summaries.push_back(call.summary);
        return summaries;
    }
    std::vector<std::string> CommandLines() const { return kestrix_->Record().CommandLines(); }

    // Lets the running target stop at `module`:`line` by a breakpoint, as if it had run there.
    void RunTargetTo(const std::string& module, int line) {
        kestrix_->ExecuteCommandLine("b.s \\" + module + "\\" + std::to_string(line));
        kestrix_->ForceState(sim::RunState::kRunning);
        kestrix_->AdvanceClock(1000);
        ASSERT_EQ(kestrix_->Target().state, sim::RunState::kStopped);
        kestrix_->ExecuteCommandLine("b.d \\" + module + "\\" + std::to_string(line));
    }

    platform::ScriptedDesktop desktop_;
    testsupport::EcStandinInproc editor_;
    std::unique_ptr<testsupport::EcStandinRegistration> registration_ =
        std::make_unique<testsupport::EcStandinRegistration>(editor_);
    std::unique_ptr<sim::KestrixSim> kestrix_;
    std::unique_ptr<editor::Session> session_;  // last: ends before the parts it uses
};

}  // namespace binding_test
