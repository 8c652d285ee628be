// SessionThread: the one thread that owns the debug client, the debugger controller and the link.
// Editor events, timer ticks and the window's commands are posted to it and run there one at a
// time, in the order they were posted. That is the whole serialisation of the session: nothing
// else may touch the client, the controller or the link.
//
// Posting never waits for the session thread (only for a short internal lock), so an editor that
// fires an event while the session thread is inside a call to that editor cannot deadlock, and the
// GUI thread never waits for the session thread. A prompt shown from a task blocks the session
// thread until the desktop services return the answer.
//
// Other threads read the controller's m_nState, m_strSourceFile and m_nLine only through
// Snapshot(), which the session thread refreshes after every task.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "debugger/debugger.h"
#include "editor/editor_event.h"

namespace editor {

// The controller's published view, consistent as a whole.
struct SessionSnapshot {
    DebuggerState m_nState = NotConnected;
    std::string m_strSourceFile;
    std::int32_t m_nLine = 0;
    LinkState linkState = LinkState::Closed;  // the controller's link and its "HOST:PORT"
    std::string linkTarget;
    bool awaitingAnswer = false;    // a connection prompt waits for the user
    bool debuggingStopped = false;  // the editor stopped debugging (SetSnapshotSource fills it in)
    std::uint64_t tasksRun = 0;     // tasks (ticks included) completed when the snapshot was taken

    friend bool operator==(const SessionSnapshot&, const SessionSnapshot&) = default;
};

class SessionThread {
public:
    using Task = std::function<void()>;

    // Starts the thread. `debugger`, if given, is the controller whose fields Snapshot() publishes;
    // it must outlive the thread (until Stop has returned).
    explicit SessionThread(const CDebugger* debugger = nullptr);
    // Stop(), then destruction.
    ~SessionThread();
    SessionThread(const SessionThread&) = delete;
    SessionThread& operator=(const SessionThread&) = delete;

    // Queues a task. False (the task is dropped) once Stop has begun. Any thread, the session
    // thread included; never waits for a running task.
    bool Post(Task task);

    // The editor-event lane. Events that change the session's state (EditorEventKind::kChangesState)
    // are never dropped: their bound is far above what an editor fires in use (a user clicks; even
    // a script that fires them in a loop waits for the answers), and it exists only so that a
    // runaway editor cannot grow the queue without end. Queries (kQuery) may wait 32 at most:
    // when the 32 are full the oldest waiting query is dropped, so the user's latest question is
    // the one that is answered. Each drop and each refusal is logged when it happens, one line
    // for each event (SetEventLog).
    //
    // A query identical (same key) to one still waiting is merged into it where nobody can tell:
    // only while nothing but queries has been queued since that one (an event that changes the
    // state, a tick or a command in between would change the answer), and each merged event is
    // still answered, right after the one it joined (EditorEvent::again), up to kMaxMergedQueries
    // a query; the next identical one waits on its own.
    static constexpr std::size_t kMaxQueuedQueries = 32;
    static constexpr std::size_t kMaxQueuedChanges = 4096;
    static constexpr std::size_t kMaxMergedQueries = 32;

    // Queues an editor event by the lane's rules. False when it was refused (a state-changing
    // event beyond kMaxQueuedChanges, or Stop has begun); true when it was queued or merged into
    // an identical waiting query. Any thread; never waits for a running task.
    bool PostEvent(EditorEvent event);
    // A task that is an editor event of no known name: it changes state.
    bool PostEvent(Task task);
    // Receives one text for each drop and each refusal, on the posting thread, as it happens
    // ("editor event GetValue dropped: ..."). Any thread; set it before events arrive.
    void SetEventLog(std::function<void(const std::string& text)> log);

    // Queues a timer tick unless a tick is already queued or running: then the tick is dropped
    // and false is returned (ticks are not made up later). Also false once Stop has begun.
    bool PostTick(Task tick);

    // PostTick, then waits until the tick has run (and counts as finished, so that the next tick
    // is accepted); false when it was dropped. Rethrows what the tick threw. Not from the session
    // thread (a tick is running there or the call would wait for itself): false.
    bool PostTickAndWait(Task tick);

    // Runs a task on the session thread and waits until it has finished; rethrows what it threw.
    // On the session thread itself the task runs at once. False (not run) once Stop has begun.
    // For tests, tools and shutdown: the GUI thread must never call it.
    bool RunAndWait(Task task);

    // Waits until every task posted before the call has run. False once Stop has begun.
    bool Drain() {
        return RunAndWait([] {});
    }

    // Ends the thread. From the moment Stop is called every Post, PostTick and RunAndWait is
    // refused; the tasks already queued still run, in order (a task of a StopDebugging posted
    // before Stop therefore still reaches KESTRIX), then the thread ends and is joined. Blocks
    // until then. Idempotent. From a task on the session thread it only refuses new work and
    // returns; the thread then ends once the queue is empty and is joined by the next Stop or the
    // destructor (which must then run on another thread).
    void Stop();

    // True on the session thread.
    bool IsSessionThread() const { return std::this_thread::get_id() == sessionId_.load(); }

    // The controller's fields as of the end of the last task. Any thread.
    SessionSnapshot Snapshot() const;

    // Called on the session thread after a task whenever the snapshot differs from the previous
    // one in anything but tasksRun (for the window's menu enabling and state pane). Set it before
    // posting work.
    void SetSnapshotListener(std::function<void(const SessionSnapshot&)> listener);
    // Fills in what the controller does not hold (debuggingStopped), on the session thread, each
    // time a snapshot is taken. Set it before posting work.
    void SetSnapshotSource(std::function<void(SessionSnapshot&)> fill);
    // Takes a snapshot now, in the middle of a task (a connection attempt that began). Session
    // thread only; elsewhere nothing happens.
    void PublishNow();

    // Counters, any thread.
    std::uint64_t TasksRun() const;
    std::uint64_t TicksDropped() const;
    std::uint64_t EventsDropped() const;  // queries dropped and state-changing events refused
    std::uint64_t EventsMerged() const;   // queries merged into an identical waiting one
    // Exceptions thrown by posted tasks (a task ended by an out-of-memory text conversion); the
    // thread goes on with the next task.
    std::uint64_t TasksFailed() const;

private:
    struct Entry {
        enum class Lane { kTask, kChange, kQuery };
        Entry() = default;
        Entry(Task t, bool isTick, std::promise<void>* waiter = nullptr, Lane l = Lane::kTask, std::string n = {},
              std::string k = {}, Task a = {}, std::uint64_t i = 0)
            : task(std::move(t)),
              tick(isTick),
              done(waiter),
              lane(l),
              name(std::move(n)),
              key(std::move(k)),
              again(std::move(a)),
              id(i) {}
        Task task;
        bool tick = false;
        std::promise<void>* done = nullptr;  // RunAndWait's waiter, told after the snapshot
        Lane lane = Lane::kTask;             // editor events count against their bound
        std::string name;                    // editor events: for the log
        std::string key;                     // queries: for merging
        Task again;                          // queries: answers a merged copy
        std::uint64_t id = 0;                // queries: which waiting query a key merges into
        std::size_t merged = 0;              // queries: identical events merged into this one
    };

    // Queues a non-query entry (lock held): from here on a new query cannot merge with one queued
    // before it.
    void QueueBarrier(Entry entry);
    // Forgets `entry`'s key for merging if the key still points at it (lock held).
    void ForgetKey(const Entry& entry);
    // The waiting query that a new one with `key` merges into, or null (lock held).
    Entry* FindMergeable(const std::string& key);

    void Loop();
    void Publish();

    const CDebugger* debugger_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Entry> queue_;
    bool stopping_ = false;
    bool tickPending_ = false;  // a tick is queued or running
    std::uint64_t tasksRun_ = 0;
    std::uint64_t ticksDropped_ = 0;
    std::size_t changesQueued_ = 0;
    std::size_t queriesQueued_ = 0;
    // Keys of the waiting queries that a new identical one may still merge into, and their ids.
    std::unordered_map<std::string, std::uint64_t> queryKeys_;
    std::uint64_t nextQueryId_ = 1;
    std::uint64_t eventsDropped_ = 0;
    std::uint64_t eventsMerged_ = 0;
    std::function<void(const std::string&)> eventLog_;
    std::uint64_t tasksFailed_ = 0;
    SessionSnapshot snapshot_;
    std::function<void(const SessionSnapshot&)> listener_;
    std::function<void(SessionSnapshot&)> source_;
    std::mutex stopMutex_;  // one Stop joins
    std::atomic<std::thread::id> sessionId_{};
    std::thread thread_;  // last: starts after everything above exists
};

}  // namespace editor
