// The console's control events end the wait. The handler runs on a thread of its own that the
// system starts; for a closing console, logoff or shutdown the process ends when the handler
// returns, so it waits (bounded) until the program has finished stopping.
#include <windows.h>

#include <cstdlib>

#include "platform/stop_request.h"

namespace platform {
namespace {

HANDLE g_stopRequested = nullptr;
HANDLE g_stopped = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    ::SetEvent(g_stopRequested);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        ::WaitForSingleObject(g_stopped, 5000);
    return TRUE;
}

void MarkStopped() { ::SetEvent(g_stopped); }

}  // namespace

void PrepareStopRequest() {
    if (g_stopRequested) return;
    g_stopRequested = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_stopped = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    std::atexit(MarkStopped);
}

void WaitForStopRequest() {
    PrepareStopRequest();
    ::WaitForSingleObject(g_stopRequested, INFINITE);
}

}  // namespace platform
