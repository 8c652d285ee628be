// WindowTimer: the system's window timer (SetTimer) with a callback that the system calls
// directly, not through the window's message handlers. It ends with the window, or when
// stopped.
//
// Threads: GUI thread only (the callback runs there, from the message loop).
#pragma once

#include "platform/framework/win32/windows_api.h"

#include <functional>

namespace win32 {

class WindowTimer {
public:
    WindowTimer() = default;
    // Stop().
    ~WindowTimer();
    WindowTimer(const WindowTimer&) = delete;
    WindowTimer& operator=(const WindowTimer&) = delete;

    // Starts timer `id` on `window` with `periodMs`; `callback` runs on every expiry. False when
    // the system refuses it.
    bool Start(HWND window, UINT_PTR id, UINT periodMs, std::function<void()> callback);
    void Stop();
    bool Active() const { return window_ != nullptr; }

private:
    static void CALLBACK TimerProc(HWND window, UINT message, UINT_PTR id, DWORD time);

    HWND window_ = nullptr;
    UINT_PTR id_ = 0;
    std::function<void()> callback_;
};

}  // namespace win32
