#include "editor/session_thread.h"

#include <future>
#include <utility>

namespace editor {

SessionThread::SessionThread(const CDebugger* debugger) : debugger_(debugger), thread_([this] { Loop(); }) {
    sessionId_.store(thread_.get_id());
}

SessionThread::~SessionThread() { Stop(); }

bool SessionThread::Post(Task task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        queue_.push_back({std::move(task), false});
    }
    wake_.notify_one();
    return true;
}

bool SessionThread::PostEvent(Task task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        if (eventsQueued_ >= kMaxQueuedEvents) {
            ++eventsDropped_;
            ++eventsDroppedUnreported_;
            return false;
        }
        if (eventsDroppedUnreported_ > 0) {
            const std::uint64_t dropped = std::exchange(eventsDroppedUnreported_, 0);
            queue_.push_back({[this, dropped] {
                                  std::function<void(std::uint64_t)> report;
                                  {
                                      std::lock_guard reportLock(mutex_);
                                      report = dropReport_;
                                  }
                                  if (report) report(dropped);
                              },
                              false});
        }
        ++eventsQueued_;
        queue_.push_back({std::move(task), false, nullptr, true});
    }
    wake_.notify_one();
    return true;
}

void SessionThread::SetEventDropReport(std::function<void(std::uint64_t dropped)> report) {
    std::lock_guard lock(mutex_);
    dropReport_ = std::move(report);
}

bool SessionThread::PostTick(Task tick) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        if (tickPending_) {
            ++ticksDropped_;
            return false;
        }
        tickPending_ = true;
        queue_.push_back({std::move(tick), true});
    }
    wake_.notify_one();
    return true;
}

bool SessionThread::PostTickAndWait(Task tick) {
    if (IsSessionThread()) return false;
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        if (tickPending_) {
            ++ticksDropped_;
            return false;
        }
        tickPending_ = true;
        queue_.push_back({std::move(tick), true, &done});
    }
    wake_.notify_one();
    finished.get();
    return true;
}

bool SessionThread::RunAndWait(Task task) {
    if (IsSessionThread()) {
        task();
        return true;
    }
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        queue_.push_back({std::move(task), false, &done});
    }
    wake_.notify_one();
    finished.get();
    return true;
}

void SessionThread::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (IsSessionThread()) return;  // it cannot join itself
    std::lock_guard stopLock(stopMutex_);
    if (thread_.joinable()) thread_.join();
}

SessionSnapshot SessionThread::Snapshot() const {
    std::lock_guard lock(mutex_);
    return snapshot_;
}

void SessionThread::SetSnapshotListener(std::function<void(const SessionSnapshot&)> listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

std::uint64_t SessionThread::TasksRun() const {
    std::lock_guard lock(mutex_);
    return tasksRun_;
}

std::uint64_t SessionThread::TicksDropped() const {
    std::lock_guard lock(mutex_);
    return ticksDropped_;
}

std::uint64_t SessionThread::EventsDropped() const {
    std::lock_guard lock(mutex_);
    return eventsDropped_;
}

std::uint64_t SessionThread::TasksFailed() const {
    std::lock_guard lock(mutex_);
    return tasksFailed_;
}

void SessionThread::Loop() {
    for (;;) {
        Entry entry;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, and everything queued has run
            entry = std::move(queue_.front());
            queue_.pop_front();
            if (entry.event) --eventsQueued_;
        }
        std::exception_ptr failure;
        try {
            entry.task();
        } catch (...) {
            failure = std::current_exception();
        }
        entry.task = nullptr;  // captured state dies here, before the task counts as done
        {
            std::lock_guard lock(mutex_);
            if (entry.tick) tickPending_ = false;
            ++tasksRun_;
            if (failure && !entry.done) ++tasksFailed_;
        }
        Publish();
        // The waiter wakes only after the snapshot shows what its task did.
        if (entry.done) {
            if (failure)
                entry.done->set_exception(failure);
            else
                entry.done->set_value();
        }
    }
}

void SessionThread::SetSnapshotSource(std::function<void(SessionSnapshot&)> fill) {
    std::lock_guard lock(mutex_);
    source_ = std::move(fill);
}

void SessionThread::PublishNow() {
    if (IsSessionThread()) Publish();
}

void SessionThread::Publish() {
    SessionSnapshot next;
    if (debugger_) {
        next.m_nState = debugger_->m_nState;
        next.m_strSourceFile = debugger_->m_strSourceFile;
        next.m_nLine = debugger_->m_nLine;
        next.linkState = debugger_->GetLinkState();
        next.linkTarget = debugger_->LinkTarget();
    }
    std::function<void(SessionSnapshot&)> source;
    {
        std::lock_guard lock(mutex_);
        source = source_;
    }
    if (source) source(next);
    std::function<void(const SessionSnapshot&)> listener;
    {
        std::lock_guard lock(mutex_);
        next.tasksRun = tasksRun_;
        SessionSnapshot previous = snapshot_;
        previous.tasksRun = next.tasksRun;
        const bool changed = !(previous == next);
        snapshot_ = next;
        if (changed) listener = listener_;
    }
    if (listener) listener(next);
}

}  // namespace editor
