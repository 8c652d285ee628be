// How events reach the client's operations: on the firing thread by default, or handed over to
// a queue (the session thread), without deadlocking when the editor fires while the client is
// inside one of its calls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "editor/ec_client.h"
#include "tests/editor/recording_client.h"

namespace editortest {
namespace {

using namespace std::chrono_literals;
constexpr auto kWait = 10s;  // generous bound for something that must happen

// One thread running posted tasks in order: the session thread in miniature.
class Worker {
public:
    // The thread starts inside this initializer and enters Run at once, so thread_ has to stay the
    // last member: the mutex, the condition variable, the queue and stop_ must already be
    // constructed by then.
    Worker() : thread_([this] { Run(); }) {}
    // Stopping does not discard work. Run leaves only when the queue is empty, so tasks posted
    // before this point still run, and join waits for them; whatever they refer to must therefore
    // outlive the worker.
    ~Worker() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void Post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        cv_.notify_all();
    }
    // Since tasks run in posting order, returning from here also means that everything posted
    // earlier has finished; the tests pass an empty task to use this as a barrier. Calling it from
    // the worker's own thread would wait forever, because that thread could never reach the new
    // task.
    void RunAndWait(std::function<void()> task) {
        std::promise<void> done;
        Post([&] {
            task();
            done.set_value();
        });
        done.get_future().wait();
    }
    std::thread::id Id() const { return thread_.get_id(); }
    // The returned function keeps a bare pointer to this worker, so the worker must outlive the
    // client that holds it. The tests declare the worker before the client for that reason.
    CEcVevazIdezov::EventDispatcher Dispatcher() {
        return [this](std::function<void()> op) { Post(std::move(op)); };
    }

private:
    void Run() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [&] { return stop_ || !tasks_.empty(); });
                // An empty queue here can only mean stop_ was set. With stop_ set and two tasks
                // left, the loop still runs both and returns on the third pass.
                if (tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            // The task runs with the mutex released, so firing threads can go on posting while it
            // is busy or blocked, and a task may post as well.
            task();
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    bool stop_ = false;
    std::thread thread_;
};

TEST_F(EditorFixture, ByDefaultTheOperationRunsOnTheFiringThread) {
    RecordingClient client(&desktop_);
    ASSERT_EQ(editor_.Fire(editor::DISPID_Break), com::S_OK);
    std::thread::id firing;
    // The async policy forces a separate thread. A deferred call would run inside get() on the
    // test's thread, and both operations would then report the same id.
    auto fired = std::async(std::launch::async, [&] {
        firing = std::this_thread::get_id();
        return editor_.Fire(editor::DISPID_Restart);
    });
    ASSERT_EQ(fired.get(), com::S_OK);
    auto ops = client.Operations();
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0].thread, std::this_thread::get_id());
    EXPECT_EQ(ops[1].thread, firing);
}

TEST_F(EditorFixture, AQueuingDispatcherGetsArgumentsConvertedOnTheFiringThread) {
    std::vector<std::function<void()>> held;
    std::mutex heldMutex;
    auto hold = [&](std::function<void()> op) {
        std::lock_guard lock(heldMutex);
        held.push_back(std::move(op));
    };
    for (bool viaConstructor : {true, false}) {
        // Drops the two operations of the previous round, which would otherwise make the count
        // below four and belong to a client that is gone.
        held.clear();
        std::unique_ptr<RecordingClient> client = viaConstructor ? std::make_unique<RecordingClient>(&desktop_, hold)
                                                                 : std::make_unique<RecordingClient>(&desktop_);
        if (!viaConstructor) client->SetEventDispatcher(hold);
        // The fired BSTRs are freed as soon as Fire returns; the operation runs later.
        ASSERT_EQ(editor_.Fire(editor::DISPID_AddBreakpoint, {"Motör.c", 3}), com::S_OK);
        ASSERT_EQ(editor_.Fire(editor::DISPID_Init, {"modul"}), com::S_OK);
        EXPECT_TRUE(client->Operations().empty());
        ASSERT_EQ(held.size(), 2u);
        // Only now do the operations run, on the test's thread and long after both Fire calls have
        // returned, so the texts they carry must be copies of their own.
        for (auto& op : held) op();
        EXPECT_EQ(client->Operations(),
                  (std::vector<EcCall>{{"AddBreakpoint", {"Motör.c", 3}}, {"Init", {"modul", 0}}}))
            << viaConstructor;

        client->SetEventDispatcher(nullptr);  // back to running at once
        ASSERT_EQ(editor_.Fire(editor::DISPID_Exit), com::S_OK);
        EXPECT_EQ(client->Operations().size(), 3u);
    }
}

TEST_F(EditorFixture, EventFiredFromInsideACallToTheEditorDoesNotDeadlock) {
    Worker session;
    std::unique_ptr<RecordingClient> client;
    session.RunAndWait([&] { client = std::make_unique<RecordingClient>(&desktop_, session.Dispatcher()); });

    // The three results start out as failures, so a hook that was never called cannot pass for a
    // success.
    com::HRESULT sameThread = com::E_UNEXPECTED;
    std::future_status otherThread = std::future_status::timeout;
    com::HRESULT otherResult = com::E_UNEXPECTED;
    editor_.SetHook("ShowStopLocation", [&] {
        // The session thread is inside the call: the editor fires at it from this thread and
        // from another, and both must come back before the call ends.
        sameThread = editor_.Fire(editor::DISPID_AddBreakpoint, {"inner.c", 1});
        // This firing needs a second thread to get through while the session thread sits in the
        // hook. The wait is bounded, and get() is called only on a ready future, so a deadlock is
        // reported below instead of hanging here.
        auto f = editor_.FireAsync(editor::DISPID_StepOver);
        otherThread = f.wait_for(kWait);
        if (otherThread == std::future_status::ready) otherResult = f.get();
    });
    int result = 0;
    session.RunAndWait([&] { result = client->ShowStopLocation("outer.c", 2); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(sameThread, com::S_OK);
    ASSERT_EQ(otherThread, std::future_status::ready);
    EXPECT_EQ(otherResult, com::S_OK);

    session.RunAndWait([] {});  // the queued operations have run
    auto ops = client->Operations();
    // The order is fixed: the first Fire had returned, with its operation queued, before the
    // second one was started.
    EXPECT_EQ(ops, (std::vector<EcCall>{{"AddBreakpoint", {"inner.c", 1}}, {"StepOver", {}}}));
    for (const EcCall& op : ops) EXPECT_EQ(op.thread, session.Id());
    // Posting the destruction puts it behind any operation still in the queue, so none of them can
    // run on a destroyed client.
    session.RunAndWait([&] { client.reset(); });
}

TEST_F(EditorFixture, EventsReturnWhileTheSessionIsBlockedInTheEditor) {
    Worker session;
    auto client = std::make_unique<RecordingClient>(&desktop_, session.Dispatcher());
    editor_.Block("TargetHalted");
    // Posted without waiting, because this call stays in the editor until Unblock and RunAndWait
    // would block the test along with it.
    session.Post([&] { client->TargetHalted(); });
    ASSERT_TRUE(editor_.WaitUntilBlocked("TargetHalted"));

    auto fired = editor_.FireAsync(editor::DISPID_GetValue, {"v"});
    ASSERT_EQ(fired.wait_for(kWait), std::future_status::ready) << "the event waited for the session";
    EXPECT_EQ(fired.get(), com::S_OK);
    // The event has returned, but its operation is still queued behind TargetHalted on the only
    // thread that could run it.
    EXPECT_TRUE(client->Operations().empty());

    editor_.Unblock("TargetHalted");
    session.RunAndWait([] {});
    EXPECT_EQ(client->Operations(), (std::vector<EcCall>{{"GetValue", {"v"}}}));
    EXPECT_EQ(client->m_nEditorState, 0);
    session.RunAndWait([&] { client.reset(); });
}

TEST_F(EditorFixture, EventsFromManyThreadsRunOneAtATime) {
    Worker session;
    auto client = std::make_unique<RecordingClient>(&desktop_, session.Dispatcher());
    std::atomic<int> inside{0}, overlaps{0};
    client->hook = [&](const std::string&) {
        // fetch_add returns the value before the addition: 0 for an operation that is alone, 1 or
        // more if another is still inside. The yield that follows widens the window in which a
        // second one could enter.
        if (inside.fetch_add(1) != 0) ++overlaps;
        std::this_thread::yield();
        inside.fetch_sub(1);
    };
    constexpr int kThreads = 8, kEach = 50;
    std::vector<std::thread> firers;
    for (int t = 0; t < kThreads; ++t)
        firers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                com::HRESULT hr = (i % 2) ? editor_.Fire(editor::DISPID_AddBreakpoint, {"f" + std::to_string(t), i})
                                          : editor_.Fire(editor::DISPID_RequestA);
                if (hr != com::S_OK) ++overlaps;
            }
        });
    for (auto& f : firers) f.join();
    // After the joins every operation is in the queue, so this empty task comes after all 400 of
    // them.
    session.RunAndWait([] {});
    EXPECT_EQ(overlaps.load(), 0);
    auto ops = client->Operations();
    ASSERT_EQ(ops.size(), static_cast<std::size_t>(kThreads * kEach));
    // Each firing thread's events keep their order.
    std::vector<int> lastLine(kThreads, -1);
    for (const EcCall& op : ops) {
        if (op.method != "AddBreakpoint") continue;
        // Strips the leading letter to get the thread number back: f3 gives 3.
        int t = std::stoi(std::get<std::string>(op.args[0]).substr(1));
        int line = std::get<std::int32_t>(op.args[1]);
        EXPECT_GT(line, lastLine[t]);
        lastLine[t] = line;
    }
    session.RunAndWait([&] { client.reset(); });
}

TEST_F(EditorFixture, DestructionWaitsForAnEventInFlight) {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, released = false;
    std::atomic<bool> finished{false};
    // Stands for an event that is slow to hand over: it drops the operation and holds the firing
    // thread inside the sink until released is set.
    auto slowDispatcher = [&](std::function<void()>) {
        std::unique_lock lock(m);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return released; });
        lock.unlock();
        std::this_thread::sleep_for(50ms);  // makes a destructor that does not wait lose the race
        finished = true;
    };
    auto client = std::make_unique<CEcVevazIdezov>(&desktop_, slowDispatcher);
    auto fired = editor_.FireAsync(editor::DISPID_Break);
    {
        std::unique_lock lock(m);
        // Destruction may begin only once the event is really inside the dispatcher; otherwise
        // there would be nothing in flight to wait for.
        ASSERT_TRUE(cv.wait_for(lock, kWait, [&] { return entered; }));
    }
    // The event is let go only when the editor receives Unadvise, which proves that destruction
    // had already begun while the event was still running.
    editor_.SetHook("Unadvise", [&] {
        std::lock_guard lock(m);
        released = true;
        cv.notify_all();
    });
    client.reset();
    EXPECT_TRUE(finished.load()) << "the client died while its sink was still in use";
    EXPECT_EQ(fired.get(), com::S_OK);
}

}  // namespace
}  // namespace editortest
