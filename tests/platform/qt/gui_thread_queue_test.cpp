// The GUI thread's hand-over queue: order from every thread, order across a nested event loop,
// nothing run inside Post, and what is left at destruction is dropped.
#include "platform/qt/gui_thread_queue.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include "tests/app/qt_test_environment.h"

namespace {

TEST(GuiThreadQueue, RunsEveryClosureOnTheGuiThreadInEachPostersOrder) {
    platform::GuiThreadQueue queue;
    constexpr int kThreads = 4, kEach = 500;
    std::vector<std::vector<int>> seen(kThreads);
    int ran = 0;
    bool allOnGui = true;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                queue.Post([&, t, i] {
                    allOnGui = allOnGui && QThread::currentThread() == qApp->thread();
                    seen[t].push_back(i);
                    ++ran;
                });
        });
    for (auto& poster : posters) poster.join();
    ASSERT_TRUE(apptest::ProcessEventsUntil([&] { return ran == kThreads * kEach; }));
    EXPECT_TRUE(allOnGui);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kEach));
        for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][i], i);
    }
}

TEST(GuiThreadQueue, NeverRunsInsidePostAndKeepsOrderAcrossANestedLoop) {
    platform::GuiThreadQueue queue;
    std::vector<int> order;
    queue.Post([&] {
        order.push_back(1);
        // A modal box would run a nested loop here; what was posted behind still runs, in order.
        QEventLoop nested;
        queue.Post([&] {
            order.push_back(3);
            nested.quit();
        });
        nested.exec();
        order.push_back(4);
    });
    queue.Post([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty());
    ASSERT_TRUE(apptest::ProcessEventsUntil([&] { return order.size() == 4; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(GuiThreadQueue, ClosuresLeftAtDestructionAreDropped) {
    int ran = 0;
    {
        platform::GuiThreadQueue queue;
        queue.Post([&] { ++ran; });
    }
    apptest::ProcessPendingEvents();
    EXPECT_EQ(ran, 0);
}

}  // namespace
