// GuiThreadQueue: runs closures on the GUI thread, in the order they were posted, from any thread.
// The Win32 counterpart of platform/qt/gui_thread_queue.h.
//
// The hand-over is a queue guarded by a mutex; a message to a message-only window of the GUI
// thread wakes its message loop (and any modal loop a message box runs), which then runs what is
// queued.
//
// Threads: construct and destroy on the GUI thread. Post may be called from any thread, the GUI
// thread included (the closure then runs later, from the message loop, never inside Post). Closures
// still queued at destruction are dropped; the owner makes sure nobody posts after it is gone.
#pragma once

#include "platform/framework/win32/windows_api.h"

#include <deque>
#include <functional>
#include <mutex>

namespace win32 {

class GuiThreadQueue {
public:
    GuiThreadQueue();
    ~GuiThreadQueue();
    GuiThreadQueue(const GuiThreadQueue&) = delete;
    GuiThreadQueue& operator=(const GuiThreadQueue&) = delete;

    // Queues `task` to run on the GUI thread. Never blocks beyond a short lock.
    void Post(std::function<void()> task);
    // Runs what is queued now, on the calling (GUI) thread.
    void RunPending();
    // The thread that runs the closures.
    DWORD ThreadId() const { return threadId_; }
    bool OnGuiThread() const { return ::GetCurrentThreadId() == threadId_; }

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    const DWORD threadId_;
    HWND window_ = nullptr;
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    bool wakePending_ = false;
};

}  // namespace win32
