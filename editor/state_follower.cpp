#include "editor/state_follower.h"

#include "debugger/app_context.h"
#include "debugger/debugger.h"
#include "editor/client_binding.h"
#include "editor/editor_context.h"
#include "link/ksx.h"

namespace {

std::uint8_t s_bInPoll = 0;
std::int32_t s_nLastState = 0;
std::int32_t s_nLastLine = 0;

// Clears s_bInPoll however the tick ends, so that a tick ended by an exception (a failed text
// conversion) does not switch the follower off for good.
class InPollGuard {
public:
    InPollGuard() { s_bInPoll = 1; }
    ~InPollGuard() { s_bInPoll = 0; }
    InPollGuard(const InPollGuard&) = delete;
    InPollGuard& operator=(const InPollGuard&) = delete;
};

}  // namespace

void PollTimerProc(void* /*window*/, unsigned /*message*/, std::uintptr_t /*id*/, std::uint32_t /*time*/) {
    if (s_bInPoll) return;
    AppContext& app = TheApp();
    EditorContext& editor = TheEditorContext();
    if (!app.m_pMainFrame || !editor.m_pClient) return;
    InPollGuard inPoll;
    CDebugger& debugger = app.m_pMainFrame->Debugger();
    CKsxVevazIdezov& client = *editor.m_pClient;

    if (debugger.m_nState == NotConnected) {
        // Nobody waits for this attempt: an editor request that arrives meanwhile goes first.
        ksx::YieldingWaits yielding;
        client.Init("", 1);
        return;
    }
    // A lost or late reply fails this Synchronize, but when the link set the numbers anew right
    // after it, or could not yet and tries again first, KESTRIX may still be there: one more try
    // tells which.
    const std::uint64_t resyncs = ksx::Resynchronisations();
    auto mayTryAgain = [resyncs] { return ksx::Resynchronisations() != resyncs || ksx::ResynchronisationOwed(); };
    if (!debugger.Synchronize() && (!mayTryAgain() || !debugger.Synchronize())) {
        debugger.Stop();
        client.DebuggingStopped();
        return;
    }
    if (!editor.m_bForceReport && debugger.m_nState == s_nLastState && debugger.m_nLine == s_nLastLine) return;

    editor.m_bForceReport = 0;
    s_nLastState = debugger.m_nState;
    s_nLastLine = debugger.m_nLine;
    if (debugger.m_nState == Running) {
        client.TargetRunning();
    } else if (debugger.m_nState == Stopped) {
        client.TargetHalted();
        client.ShowStopLocation(debugger.m_strSourceFile, debugger.m_nLine);
    }
}

PollTimerStatics PollTimerStaticsForTest() { return {s_bInPoll != 0, s_nLastState, s_nLastLine}; }

void ResetPollTimerForTest() {
    s_bInPoll = 0;
    s_nLastState = 0;
    s_nLastLine = 0;
}
