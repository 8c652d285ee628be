#include "editor/session_thread.h"

#include <algorithm>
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
        queue_.emplace_back(Entry{std::move(task), false});
    }
    wake_.notify_one();
    return true;
}

bool SessionThread::PostEvent(Task task) {
    EditorEvent event;
    event.name = "editor event";
    event.run = std::move(task);
    return PostEvent(std::move(event));
}

bool SessionThread::PostEvent(EditorEvent event) {
    std::string logText;
    std::function<void(const std::string&)> log;
    bool queued = true;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        if (event.kind == EditorEventKind::kChangesState) {
            if (changesQueued_ >= kMaxQueuedChanges) {
                ++eventsDropped_;
                logText = "editor event " + event.name + " refused: " + std::to_string(kMaxQueuedChanges) +
                          " events that change the state were waiting for KESTRIX";
                queued = false;
            } else {
                ++changesQueued_;
                queue_.emplace_back(
                    Entry{std::move(event.run), false, nullptr, Entry::Lane::kChange, std::move(event.name)});
            }
        } else if (queryKeys_.count(event.key) != 0) {
            ++eventsMerged_;  // the one waiting answers it
        } else {
            if (queriesQueued_ >= kMaxQueuedQueries) {
                // The oldest waiting query goes: the newest is the user's latest intent.
                auto oldest = std::find_if(queue_.begin(), queue_.end(),
                                           [](const Entry& e) { return e.lane == Entry::Lane::kQuery; });
                logText = "editor event " + oldest->name + " dropped: " + std::to_string(kMaxQueuedQueries) +
                          " queries were waiting for KESTRIX";
                queryKeys_.erase(oldest->key);
                queue_.erase(oldest);
                --queriesQueued_;
                ++eventsDropped_;
            }
            ++queriesQueued_;
            queryKeys_.insert(event.key);
            queue_.emplace_back(Entry{std::move(event.run), false, nullptr, Entry::Lane::kQuery, std::move(event.name),
                                      std::move(event.key)});
        }
        if (!logText.empty()) log = eventLog_;
    }
    if (queued) wake_.notify_one();
    if (log) log(logText);
    return queued;
}

void SessionThread::SetEventLog(std::function<void(const std::string& text)> log) {
    std::lock_guard lock(mutex_);
    eventLog_ = std::move(log);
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
        queue_.emplace_back(Entry{std::move(tick), true});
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
        queue_.emplace_back(Entry{std::move(tick), true, &done});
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
        queue_.emplace_back(Entry{std::move(task), false, &done});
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

std::uint64_t SessionThread::EventsMerged() const {
    std::lock_guard lock(mutex_);
    return eventsMerged_;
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
            if (entry.lane == Entry::Lane::kChange) --changesQueued_;
            if (entry.lane == Entry::Lane::kQuery) {
                --queriesQueued_;
                queryKeys_.erase(entry.key);
            }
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
        next.awaitingAnswer = debugger_->AwaitingAnswer();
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
