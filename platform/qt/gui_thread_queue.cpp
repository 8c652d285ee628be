#include "platform/qt/gui_thread_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include <QSocketNotifier>

namespace platform {

GuiThreadQueue::GuiThreadQueue() : eventFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (eventFd_ < 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(eventFd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { RunPending(); });
}

GuiThreadQueue::~GuiThreadQueue() {
    notifier_.reset();
    if (eventFd_ >= 0) ::close(eventFd_);
}

void GuiThreadQueue::Post(std::function<void()> task) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        wake = !wakePending_;
        wakePending_ = true;
    }
    if (wake) Wake();
}

void GuiThreadQueue::Wake() {
    if (eventFd_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(eventFd_, &one, sizeof one);
}

void GuiThreadQueue::RunPending() {
    std::uint64_t count = 0;
    if (eventFd_ >= 0) [[maybe_unused]]
        ssize_t got = ::read(eventFd_, &count, sizeof count);
    // One at a time: a closure that runs a nested event loop (a modal box) lets the ones behind
    // it run from there, still in order.
    for (;;) {
        std::function<void()> task;
        bool more = false;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty()) {
                wakePending_ = false;
                return;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
            more = !tasks_.empty();
            wakePending_ = more;  // a Post from inside the task must wake a nested loop
        }
        // With more behind it, the loop is woken again in case this task runs a nested one.
        if (more) Wake();
        task();
    }
}

}  // namespace platform
