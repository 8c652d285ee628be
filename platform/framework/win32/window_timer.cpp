#include "platform/framework/win32/window_timer.h"

#include <map>
#include <utility>

namespace win32 {

namespace {

// The running timers by window and id; the system's callback carries no pointer of ours. GUI
// thread only.
std::map<std::pair<HWND, UINT_PTR>, WindowTimer*>& Timers() {
    static std::map<std::pair<HWND, UINT_PTR>, WindowTimer*> timers;
    return timers;
}

}  // namespace

WindowTimer::~WindowTimer() { Stop(); }

bool WindowTimer::Start(HWND window, UINT_PTR id, UINT periodMs, std::function<void()> callback) {
    Stop();
    if (::SetTimer(window, id, periodMs, &WindowTimer::TimerProc) == 0) return false;
    window_ = window;
    id_ = id;
    callback_ = std::move(callback);
    Timers()[{window, id}] = this;
    return true;
}

void WindowTimer::Stop() {
    if (window_ == nullptr) return;
    if (::IsWindow(window_)) ::KillTimer(window_, id_);
    Timers().erase({window_, id_});
    window_ = nullptr;
    callback_ = nullptr;
}

void CALLBACK WindowTimer::TimerProc(HWND window, UINT, UINT_PTR id, DWORD) {
    const auto found = Timers().find({window, id});
    if (found == Timers().end()) return;
    WindowTimer* timer = found->second;
    if (timer->callback_) timer->callback_();
}

}  // namespace win32
