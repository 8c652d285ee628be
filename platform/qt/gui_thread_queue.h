// GuiThreadQueue: runs closures on the GUI thread, in the order they were posted, from any thread.
//
// The hand-over is a queue guarded by a mutex; an eventfd watched by a QSocketNotifier wakes the
// GUI thread's event loop. Nothing that is handed over passes through Qt's own event queue, so a
// thread checker sees every hand-over (Qt's locks are invisible to it).
//
// Threads: construct and destroy on the GUI thread (the thread whose event loop runs the
// closures). Post may be called from any thread, the GUI thread included (the closure then runs
// later, from the event loop, never inside Post). Closures still queued at destruction are dropped;
// the owner must make sure no thread posts while or after it is destroyed.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QSocketNotifier;

namespace platform {

class GuiThreadQueue {
public:
    GuiThreadQueue();
    ~GuiThreadQueue();
    GuiThreadQueue(const GuiThreadQueue&) = delete;
    GuiThreadQueue& operator=(const GuiThreadQueue&) = delete;

    // Queues `task` to run on the GUI thread. Never blocks beyond a short lock.
    void Post(std::function<void()> task);

    // Runs what is queued now, on the calling (GUI) thread. The event loop does this by itself;
    // for tests and for shutting down in order.
    void RunPending();

private:
    void Wake();

    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    bool wakePending_ = false;
    int eventFd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace platform
