#include "editor/session_thread.h"

#include <algorithm>
#include <future>
#include <utility>

namespace editor {

SessionThread::SessionThread(const CDebugger* debugger) : debugger_(debugger), thread_([this] { Loop(); }) {
    // The thread may already be in Loop by now, but it finds an empty queue: nobody can post
    // before the constructor returns, so the id is stored before the first task asks for it.
    sessionId_.store(thread_.get_id());
}

SessionThread::~SessionThread() { Stop(); }

bool SessionThread::Post(Task task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        QueueBarrier(Entry{std::move(task), false});
    }
    wake_.notify_one();
    return true;
}

void SessionThread::QueueBarrier(Entry entry) {
    queryKeys_.clear();
    queue_.push_back(std::move(entry));
}

void SessionThread::ForgetKey(const Entry& entry) {
    if (auto it = queryKeys_.find(entry.key); it != queryKeys_.end() && it->second == entry.id) queryKeys_.erase(it);
}

bool SessionThread::PostEvent(Task task) {
    EditorEvent event;
    event.name = "editor event";
    event.run = std::move(task);
    return PostEvent(std::move(event));
}

bool SessionThread::PostEvent(EditorEvent event) {
    std::vector<std::string> logTexts;
    std::function<void(const std::string&)> log;
    bool queued = true;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        if (event.kind == EditorEventKind::kChangesState) {
            if (changesQueued_ >= kMaxQueuedChanges) {
                ++eventsDropped_;
                logTexts.push_back("editor event " + event.name + " refused: " + std::to_string(kMaxQueuedChanges) +
                                   " events that change the state were waiting for KESTRIX");
                queued = false;
            } else {
                ++changesQueued_;
                QueueBarrier(Entry{std::move(event.run), false, nullptr, Entry::Lane::kChange, std::move(event.name)});
            }
        } else if (Entry* waiting = FindMergeable(event.key)) {
            ++waiting->merged;  // answered right after the one it joins
            ++eventsMerged_;
        } else {
            if (queriesQueued_ >= kMaxQueuedQueries) {
                // The oldest waiting query goes: the newest is the user's latest intent. Each
                // event it held is named, so that none goes unaccounted.
                auto oldest = std::find_if(queue_.begin(), queue_.end(),
                                           [](const Entry& e) { return e.lane == Entry::Lane::kQuery; });
                for (std::size_t i = 0; i <= oldest->merged; ++i)
                    logTexts.push_back("editor event " + oldest->name + " dropped: " +
                                       std::to_string(kMaxQueuedQueries) + " queries were waiting for KESTRIX");
                eventsDropped_ += 1 + oldest->merged;
                ForgetKey(*oldest);
                queue_.erase(oldest);
                --queriesQueued_;
            }
            ++queriesQueued_;
            const std::uint64_t id = nextQueryId_++;
            queryKeys_[event.key] = id;
            queue_.emplace_back(Entry{std::move(event.run), false, nullptr, Entry::Lane::kQuery, std::move(event.name),
                                      std::move(event.key), std::move(event.again), id});
        }
        if (!logTexts.empty()) log = eventLog_;
    }
    if (queued) wake_.notify_one();
    if (log)
        for (const std::string& text : logTexts) log(text);
    return queued;
}

SessionThread::Entry* SessionThread::FindMergeable(const std::string& key) {
    auto it = queryKeys_.find(key);
    if (it == queryKeys_.end()) return nullptr;
    // Only queries stand behind it (the key would be forgotten otherwise): it is among the last.
    for (auto entry = queue_.rbegin(); entry != queue_.rend(); ++entry)
        if (entry->lane == Entry::Lane::kQuery && entry->id == it->second)
            return entry->merged < kMaxMergedQueries ? &*entry : nullptr;
    return nullptr;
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
        QueueBarrier(Entry{std::move(tick), true});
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
        QueueBarrier(Entry{std::move(tick), true, &done});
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
        QueueBarrier(Entry{std::move(task), false, &done});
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
    // A separate mutex, because Loop needs mutex_ to finish and holding that one during the join
    // would deadlock. A second caller waits here, then finds the thread no longer joinable.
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
                ForgetKey(entry);  // a query that runs is not merged with
            }
        }
        std::exception_ptr failure;
        try {
            entry.task();
            // Each merged event is answered too, as the first was.
            for (std::size_t i = 0; i < entry.merged; ++i) entry.again ? entry.again() : entry.task();
        } catch (...) {
            failure = std::current_exception();
        }
        entry.task = nullptr;  // captured state dies here, before the task counts as done
        entry.again = nullptr;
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
    // The running task isn't counted yet, so this snapshot carries the previous tasksRun.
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
