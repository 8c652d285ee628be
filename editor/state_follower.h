// PollTimerProc: the state follower, the callback of the 500 ms timer. Each tick either makes a
// silent connection attempt (no session with KESTRIX) or synchronises the controller and, when the
// state or the line changed or a report was forced (m_bForceReport), tells the editor that the
// target runs, or that it is halted and where.
//
// It reaches the controller through TheApp().m_pMainFrame->Debugger() and the client through
// TheEditorContext().m_pClient; without either it does nothing.
//
// Threads: runs on the session thread only (posted there with SessionThread::PostTick), like every
// other operation on the client and the controller. Blocks for the remote calls of the tick and,
// during a connection attempt, for a prompt.
#pragma once

#include <cstdint>

// One tick. The four arguments are those of a window-timer callback and are ignored.
void PollTimerProc(void* window = nullptr, unsigned message = 0, std::uintptr_t id = 1, std::uint32_t time = 0);

// The follower's process-wide memory, for tests.
struct PollTimerStatics {
    bool inPoll = false;         // a tick is in progress
    std::int32_t lastState = 0;  // DebuggerState of the last report
    std::int32_t lastLine = 0;   // source line of the last report
};
// Reads or resets (to program-start values) the follower's statics. Call only while no tick can
// run (no session thread, or from a task on the session thread).
PollTimerStatics PollTimerStaticsForTest();
void ResetPollTimerForTest();
