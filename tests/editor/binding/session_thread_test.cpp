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
#include "tests/support/wait_until.h"

namespace {

using namespace std::chrono_literals;
using editor::SessionSnapshot;
using editor::SessionThread;

// Opens once; tasks wait on it to hold the session thread busy while a test looks. A test that
// fails before it opens the gate lets the task go after the generous wait.
class Gate {
public:
    void Open() { open_.set_value(); }
    void Wait() { opened_.wait_for(test_support::kGenerousWait); }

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

editor::EditorEvent Event(std::string name, editor::EditorEventKind kind, std::string key,
                          std::vector<std::string>& ran, std::string tag) {
    editor::EditorEvent event;
    event.name = std::move(name);
    event.kind = kind;
    event.key = std::move(key);
    event.run = [&ran, tag = std::move(tag)] { ran.push_back(tag); };
    return event;
}

constexpr auto kChange = editor::EditorEventKind::kChangesState;
constexpr auto kQuery = editor::EditorEventKind::kQuery;

// An editor that fires faster than the session can work: events that change the state all run,
// once each and in order, however many wait (50 Break and then StopDebugging: the last intent is
// kept); nothing is dropped and nothing is logged.
TEST(SessionThread, StateChangingEventsAreNeverDroppedAndRunInOrder) {
    SessionThread session;
    std::vector<std::string> ran;  // session thread only
    std::vector<std::string> log;  // posting thread
    session.SetEventLog([&](const std::string& text) { log.push_back(text); });
    Gate busy;
    ASSERT_TRUE(session.Post([&] { busy.Wait(); }));
    std::vector<std::string> expected;
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(session.PostEvent(Event("Break", kChange, "", ran, "Break " + std::to_string(i))));
        expected.push_back("Break " + std::to_string(i));
    }
    ASSERT_TRUE(session.PostEvent(Event("StopDebugging", kChange, "", ran, "StopDebugging")));
    ASSERT_TRUE(session.PostEvent([&ran] { ran.push_back("unnamed"); }));  // an unnamed event changes state
    expected.insert(expected.end(), {"StopDebugging", "unnamed"});
    busy.Open();
    ASSERT_TRUE(session.Drain());
    EXPECT_EQ(ran, expected);
    EXPECT_EQ(session.EventsDropped(), 0u);
    EXPECT_TRUE(log.empty());
}

// Queries: one identical to a waiting one is merged into it; with the bound's worth waiting the
// oldest waiting query goes, logged by name as it goes; a query that already runs is not merged
// with; state-changing events and other work are never touched.
TEST(SessionThread, IdenticalQueriesMergeAndTheOldestQueryIsDroppedAndLoggedWhenTheyAreFull) {
    SessionThread session;
    std::vector<std::string> ran;
    std::vector<std::string> log;
    session.SetEventLog([&](const std::string& text) { log.push_back(text); });
    Gate busy;
    ASSERT_TRUE(session.Post([&] { busy.Wait(); }));

    for (int i = 0; i < 3; ++i) ASSERT_TRUE(session.PostEvent(Event("GetValue", kQuery, "counter", ran, "counter")));
    EXPECT_EQ(session.EventsMerged(), 2u);
    ASSERT_TRUE(session.PostEvent(Event("Break", kChange, "", ran, "Break")));
    constexpr int kBound = static_cast<int>(SessionThread::kMaxQueuedQueries);
    for (int i = 1; i < kBound; ++i)
        ASSERT_TRUE(
            session.PostEvent(Event("TextRequestA", kQuery, "t" + std::to_string(i), ran, "t" + std::to_string(i))));
    EXPECT_TRUE(log.empty());
    // One more: the oldest query (the value of counter, asked three times) goes, and the log says
    // so at once, once for each event it held.
    ASSERT_TRUE(session.PostEvent(Event("RequestA", kQuery, "", ran, "selection")));
    const std::string dropped =
        "editor event GetValue dropped: " + std::to_string(kBound) + " queries were waiting for KESTRIX";
    EXPECT_EQ(log, (std::vector<std::string>{dropped, dropped, dropped}));
    EXPECT_EQ(session.EventsDropped(), 3u);
    EXPECT_TRUE(session.Post([&ran] { ran.push_back("command"); }));
    busy.Open();
    ASSERT_TRUE(session.Drain());

    std::vector<std::string> expected = {"Break"};
    for (int i = 1; i < kBound; ++i) expected.push_back("t" + std::to_string(i));
    expected.insert(expected.end(), {"selection", "command"});
    EXPECT_EQ(ran, expected);

    // Nothing waits any more: the same query is queued again, not merged.
    ASSERT_TRUE(session.PostEvent(Event("GetValue", kQuery, "counter", ran, "counter")));
    ASSERT_TRUE(session.Drain());
    EXPECT_EQ(ran.back(), "counter");
    EXPECT_EQ(session.EventsMerged(), 2u);
}

// Merging where nobody can tell: identical queries merge only while nothing but queries was queued
// since the one they join, and each merged event is answered (its `again`, or the query itself
// when it has none), right after the one it joined and before anything queued later.
TEST(SessionThread, IdenticalQueriesMergeOnlyWithNothingButQueriesBetweenAndEachIsAnswered) {
    SessionThread session;
    std::vector<std::string> ran;
    auto query = [&](const std::string& key, const std::string& tag) {
        editor::EditorEvent event = Event("GetValue", kQuery, key, ran, tag);
        event.again = [&ran, tag] { ran.push_back(tag + " again"); };
        return event;
    };
    Gate busy;
    ASSERT_TRUE(session.Post([&] { busy.Wait(); }));
    std::vector<std::string> expected;

    // 30 at once: one asks, 29 are answered as it was.
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(session.PostEvent(query("counter", "counter")));
    expected.push_back("counter");
    expected.insert(expected.end(), 29, "counter again");
    // A state change, a command or a tick in between: asked anew after it.
    ASSERT_TRUE(session.PostEvent(Event("StartDebugging", kChange, "", ran, "StartDebugging")));
    ASSERT_TRUE(session.PostEvent(query("counter", "after start")));
    ASSERT_TRUE(session.Post([&ran] { ran.push_back("command"); }));
    ASSERT_TRUE(session.PostEvent(query("counter", "after command")));
    ASSERT_TRUE(session.PostTick([&ran] { ran.push_back("tick"); }));
    ASSERT_TRUE(session.PostEvent(query("counter", "after tick")));
    // Other queries in between do not part them.
    ASSERT_TRUE(session.PostEvent(query("speed", "speed")));
    ASSERT_TRUE(session.PostEvent(query("counter", "after tick")));
    expected.insert(expected.end(), {"StartDebugging", "after start", "command", "after command", "tick", "after tick",
                                     "after tick again", "speed"});
    // A query without an answer of its own is run again for each merged copy.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(session.PostEvent(Event("RequestA", kQuery, "", ran, "RequestA")));
    expected.insert(expected.end(), {"RequestA", "RequestA"});
    // One query holds at most its bound; the next identical one waits on its own.
    ASSERT_TRUE(session.PostEvent(Event("Break", kChange, "", ran, "Break")));
    constexpr int kMerged = static_cast<int>(SessionThread::kMaxMergedQueries);
    for (int i = 0; i < kMerged + 3; ++i) ASSERT_TRUE(session.PostEvent(query("flood", "flood")));
    expected.push_back("Break");
    expected.push_back("flood");
    expected.insert(expected.end(), kMerged, "flood again");
    expected.insert(expected.end(), {"flood", "flood again"});
    busy.Open();
    ASSERT_TRUE(session.Drain());
    EXPECT_EQ(ran, expected);
    EXPECT_EQ(session.EventsMerged(), static_cast<std::uint64_t>(29 + 1 + 1 + kMerged + 1));
    EXPECT_EQ(session.EventsDropped(), 0u);
}

// A runaway editor: beyond the hard bound a state-changing event is refused, and the log names it
// when it happens; queries and other work still get through.
TEST(SessionThread, StateChangingEventsBeyondTheHardBoundAreRefusedAndLogged) {
    SessionThread session;
    std::atomic<int> ran{0};
    std::vector<std::string> log;
    session.SetEventLog([&](const std::string& text) { log.push_back(text); });
    Gate busy;
    ASSERT_TRUE(session.Post([&] { busy.Wait(); }));
    constexpr std::size_t kBound = SessionThread::kMaxQueuedChanges;
    static_assert(kBound >= 1000, "no editor reaches the bound in use");
    auto change = [&](const char* name) {
        editor::EditorEvent event;
        event.name = name;
        event.run = [&ran] { ++ran; };
        return event;
    };
    for (std::size_t i = 0; i < kBound; ++i) ASSERT_TRUE(session.PostEvent(change("StepOver")));
    EXPECT_FALSE(session.PostEvent(change("StopDebugging")));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "editor event StopDebugging refused: " + std::to_string(kBound) +
                          " events that change the state were waiting for KESTRIX");
    editor::EditorEvent query = change("RequestA");
    query.kind = kQuery;
    EXPECT_TRUE(session.PostEvent(std::move(query)));
    EXPECT_TRUE(session.Post([&ran] { ++ran; }));
    busy.Open();
    ASSERT_TRUE(session.Drain());
    EXPECT_EQ(ran.load(), static_cast<int>(kBound) + 2);
    EXPECT_EQ(session.EventsDropped(), 1u);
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
    EXPECT_TRUE(test_support::WaitUntil([&] { return !session->Post([] {}); }));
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
