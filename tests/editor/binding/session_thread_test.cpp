// The session thread on its own: order, one task at a time, dropped ticks, waiting, stopping and
// the published snapshot.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "debugger/debugger.h"
#include "editor/session_thread.h"

namespace {

using namespace std::chrono_literals;
using editor::SessionSnapshot;
using editor::SessionThread;

// Opens once; tasks wait on it to hold the session thread busy while a test looks.
class Gate {
public:
    void Open() { open_.set_value(); }
    void Wait() { opened_.wait(); }

private:
    std::promise<void> open_;
    std::shared_future<void> opened_ = open_.get_future().share();
};

TEST(SessionThread, TasksFromManyThreadsRunOneAtATimeInPostingOrderPerThread) {
    constexpr int kThreads = 8;
    constexpr int kTasks = 2000;
    SessionThread session;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::vector<std::vector<int>> seen(kThreads);  // written only on the session thread

    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kTasks; ++i) {
                ASSERT_TRUE(session.Post([&, t, i] {
                    if (inside.fetch_add(1) != 0) ++overlaps;
                    seen[t].push_back(i);
                    inside.fetch_sub(1);
                }));
            }
        });
    }
    for (auto& p : posters) p.join();
    ASSERT_TRUE(session.Drain());

    EXPECT_EQ(overlaps.load(), 0);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kTasks));
        for (int i = 0; i < kTasks; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }
    EXPECT_EQ(session.TasksRun(), static_cast<std::uint64_t>(kThreads * kTasks) + 1);
}

TEST(SessionThread, TickIsDroppedWhileATickIsQueuedOrRunningAndAcceptedAfterwards) {
    SessionThread session;
    Gate busy;
    ASSERT_TRUE(session.Post([&] { busy.Wait(); }));

    int ticks = 0;
    EXPECT_TRUE(session.PostTick([&] { ++ticks; }));   // queued behind the busy task
    EXPECT_FALSE(session.PostTick([&] { ++ticks; }));  // one is queued already
    EXPECT_TRUE(session.Post([] {}));                  // other work is never dropped
    busy.Open();
    ASSERT_TRUE(session.Drain());
    EXPECT_EQ(ticks, 1);

    Gate tickRunning;
    Gate tickMayEnd;
    ASSERT_TRUE(session.PostTick([&] {
        tickRunning.Open();
        tickMayEnd.Wait();
    }));
    tickRunning.Wait();
    EXPECT_FALSE(session.PostTick([&] { ++ticks; }));  // a tick is running
    tickMayEnd.Open();
    ASSERT_TRUE(session.Drain());
    EXPECT_TRUE(session.PostTick([&] { ++ticks; }));
    ASSERT_TRUE(session.Drain());
    EXPECT_EQ(ticks, 2);
    EXPECT_EQ(session.TicksDropped(), 2u);
}

// An editor that fires faster than the session can work: the events beyond the bound are dropped,
// the rest run once each and in order, the drop is reported before the next event that was queued,
// and other work is never refused.
TEST(SessionThread, EditorEventsBeyondTheBoundAreDroppedAndReportedBeforeTheNextOne) {
    SessionThread session;
    std::vector<std::string> ran;  // session thread only
    session.SetEventDropReport([&](std::uint64_t dropped) { ran.push_back("dropped " + std::to_string(dropped)); });
    Gate busy;
    ASSERT_TRUE(session.Post([&] { busy.Wait(); }));

    constexpr int kBound = static_cast<int>(SessionThread::kMaxQueuedEvents);
    for (int i = 0; i < kBound; ++i)
        ASSERT_TRUE(session.PostEvent([&ran, i] { ran.push_back("event " + std::to_string(i)); }));
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(session.PostEvent([&ran] { ran.push_back("too many"); }));
    EXPECT_TRUE(session.Post([&ran] { ran.push_back("command"); }));
    EXPECT_EQ(session.EventsDropped(), 3u);
    busy.Open();
    ASSERT_TRUE(session.Drain());

    // Room again: the next event comes after the report of the three it could not take.
    ASSERT_TRUE(session.PostEvent([&ran] { ran.push_back("after"); }));
    ASSERT_TRUE(session.Drain());
    std::vector<std::string> expected;
    for (int i = 0; i < kBound; ++i) expected.push_back("event " + std::to_string(i));
    expected.insert(expected.end(), {"command", "dropped 3", "after"});
    EXPECT_EQ(ran, expected);
    EXPECT_EQ(session.EventsDropped(), 3u);
}

TEST(SessionThread, TickAndWaitReturnsOnlyOnceTheNextTickWouldBeAccepted) {
    SessionThread session;
    int ticks = 0;
    for (int i = 0; i < 2000; ++i) ASSERT_TRUE(session.PostTickAndWait([&] { ++ticks; })) << i;
    EXPECT_EQ(ticks, 2000);
    EXPECT_EQ(session.TicksDropped(), 0u);

    bool nested = true;
    ASSERT_TRUE(session.PostTickAndWait([&] { nested = session.PostTickAndWait([] {}); }));
    EXPECT_FALSE(nested) << "a tick cannot wait for a tick from the session thread";
}

TEST(SessionThread, RunAndWaitReturnsAfterTheTaskRethrowsAndRunsInlineOnTheSessionThread) {
    SessionThread session;
    int value = 0;
    ASSERT_TRUE(session.RunAndWait([&] { value = 7; }));
    EXPECT_EQ(value, 7);

    EXPECT_THROW(session.RunAndWait([] { throw std::runtime_error("conversion failed"); }), std::runtime_error);

    bool nestedRan = false;
    bool onSession = false;
    ASSERT_TRUE(session.RunAndWait([&] {
        onSession = session.IsSessionThread();
        session.RunAndWait([&] { nestedRan = true; });  // would deadlock if it queued
    }));
    EXPECT_TRUE(onSession);
    EXPECT_TRUE(nestedRan);
    EXPECT_FALSE(session.IsSessionThread());
}

TEST(SessionThread, PostedTaskThatThrowsDoesNotEndTheThread) {
    SessionThread session;
    ASSERT_TRUE(session.Post([] { throw std::bad_alloc(); }));
    int ran = 0;
    ASSERT_TRUE(session.RunAndWait([&] { ++ran; }));
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(session.TasksFailed(), 1u);
}

TEST(SessionThread, StopRunsWhatIsQueuedThenRefusesEverything) {
    auto session = std::make_unique<SessionThread>();
    Gate busy;
    std::vector<int> order;
    std::atomic<bool> postDuringDrainAccepted{true};
    ASSERT_TRUE(session->Post([&] { busy.Wait(); }));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(session->Post([&, i] { order.push_back(i); }));
    ASSERT_TRUE(session->Post([&] { postDuringDrainAccepted = session->Post([&] { order.push_back(99); }); }));

    std::thread stopper([&] { session->Stop(); });
    // Stop refuses new work as soon as it has begun, even while the queue still drains.
    while (session->Post([] {})) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(session->PostTick([] {}));
    EXPECT_FALSE(session->RunAndWait([] {}));
    busy.Open();
    stopper.join();

    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(postDuringDrainAccepted.load());
    session->Stop();  // again: nothing happens
}

TEST(SessionThread, StopFromATaskRefusesNewWorkAndTheThreadEndsAfterTheQueue) {
    SessionThread session;
    std::vector<int> order;
    ASSERT_TRUE(session.Post([&] {
        session.Stop();
        order.push_back(session.Post([] {}) ? 1 : 0);
    }));
    session.Stop();  // joins
    EXPECT_EQ(order, (std::vector<int>{0}));
    EXPECT_FALSE(session.Post([] {}));
}

TEST(SessionThread, SnapshotIsConsistentAndPublishedBeforeRunAndWaitReturns) {
    CDebugger debugger;
    SessionThread session(&debugger);
    std::vector<SessionSnapshot> heard;  // session thread only
    session.SetSnapshotListener([&](const SessionSnapshot& s) { heard.push_back(s); });

    ASSERT_TRUE(session.RunAndWait([&] {
        debugger.m_nState = Stopped;
        debugger.m_strSourceFile = "main.c";
        debugger.m_nLine = 44;
    }));
    const SessionSnapshot first = session.Snapshot();
    EXPECT_EQ(first.m_nState, Stopped);
    EXPECT_EQ(first.m_strSourceFile, "main.c");
    EXPECT_EQ(first.m_nLine, 44);

    // Readers on other threads never see a file with another update's line.
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            const SessionSnapshot s = session.Snapshot();
            if (s.m_strSourceFile != "f" + std::to_string(s.m_nLine) && s.m_strSourceFile != "main.c") ++torn;
        }
    });
    for (int i = 1; i <= 2000; ++i) {
        ASSERT_TRUE(session.Post([&debugger, i] {
            debugger.m_strSourceFile = "f" + std::to_string(i);
            debugger.m_nLine = i;
        }));
    }
    ASSERT_TRUE(session.Drain());
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(session.Snapshot().m_nLine, 2000);

    ASSERT_TRUE(session.RunAndWait([] {}));  // nothing changed: the listener is not called
    session.Stop();
    ASSERT_EQ(heard.size(), 2001u);
    EXPECT_EQ(heard.front().m_nLine, 44);
    EXPECT_EQ(heard.back().m_nLine, 2000);
}

}  // namespace
