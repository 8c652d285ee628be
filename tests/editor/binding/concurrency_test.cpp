// Editor events from many threads, ticks from a timer, and editors that call back: everything runs
// once, in order per firing thread, never two at a time, and nothing deadlocks.
#include <atomic>
#include <future>
#include <map>
#include <regex>
#include <semaphore>
#include <set>
#include <thread>

#include "tests/editor/binding/session_fixture.h"

namespace binding_test {
namespace {

// Counts how many operations run at once and remembers every text request in arrival order.
class CountingClient : public CKsxVevazIdezov {
public:
    using CKsxVevazIdezov::CKsxVevazIdezov;

    // Shared with the ticks, which are wrapped by the test.
    struct Counter {
        std::atomic<int> inside{0};
        std::atomic<int> overlaps{0};
        void Enter() {
            if (inside.fetch_add(1) != 0) ++overlaps;
        }
        void Leave() { inside.fetch_sub(1); }
    };
    Counter* counter = nullptr;
    // Released once per text request or value request handled; lets firing threads keep no more
    // events waiting than the session's lane holds.
    std::counting_semaphore<>* slots = nullptr;
    std::vector<std::string> texts;  // session thread only

    int TextRequestA(std::string text) override {
        return Counted([&] { return Remember(text, CKsxVevazIdezov::TextRequestA(text)); });
    }
    int TextRequestB(std::string text) override {
        return Counted([&] { return Remember(text, CKsxVevazIdezov::TextRequestB(text)); });
    }
    int GetValue(std::string name) override {
        return Counted([&] { return Remember(name, CKsxVevazIdezov::GetValue(name)); });
    }
    int Init(std::string module, int silent) override {
        return Counted([&] { return CKsxVevazIdezov::Init(module, silent); });
    }

private:
    template <class F>
    int Counted(F f) {
        counter->Enter();
        const int result = f();
        counter->Leave();
        return result;
    }
    int Remember(const std::string& text, int result) {
        texts.push_back(text);
        if (slots) slots->release();
        return result;
    }
};

class Concurrency : public SessionFixture {
protected:
    CountingClient::Counter counter_;
    std::counting_semaphore<> slots_{static_cast<std::ptrdiff_t>(editor::SessionThread::kMaxQueuedQueries)};

    void StartCounting(std::chrono::milliseconds tickPeriod, bool paced = false) {
        auto settings = Settings();
        settings.manualTicks = false;
        settings.tickPeriod = tickPeriod;
        settings.makeClient = [this, paced](platform::DesktopServices* desktop,
                                            CEcVevazIdezov::EventDispatcher dispatcher) {
            auto client = std::make_unique<CountingClient>(desktop, std::move(dispatcher));
            client->counter = &counter_;
            if (paced) client->slots = &slots_;
            return std::unique_ptr<CKsxVevazIdezov>(std::move(client));
        };
        ASSERT_EQ(StartSession(settings), 1);
    }

    CountingClient& Client() { return static_cast<CountingClient&>(session_->Client()); }
};

// Fires `kEvents` events from each of `kThreads` threads while ticks run from the session's timer
// and from a thread of their own; with `paced`, a thread fires only while the lane has room.
struct Firing {
    static constexpr int kThreads = 8;
    static constexpr int kEvents = 400;  // per thread; every 40th asks KESTRIX for a value
    int ticksAccepted = 0;
};

Firing FireFromEightThreads(editor::Session& session, testsupport::EcStandinInproc& editor,
                            CountingClient::Counter& counter, std::counting_semaphore<>* slots) {
    Firing result;
    std::atomic<bool> ticking{true};
    std::atomic<int> ticksAccepted{0};
    std::thread ticker([&] {
        while (ticking) {
            if (session.Thread().PostTick([&] {
                    counter.Enter();
                    PollTimerProc();
                    counter.Leave();
                }))
                ++ticksAccepted;
            std::this_thread::yield();
        }
    });

    std::vector<std::future<void>> firing;
    for (int t = 0; t < Firing::kThreads; ++t) {
        firing.push_back(std::async(std::launch::async, [&editor, slots, t] {
            for (int i = 0; i < Firing::kEvents; ++i) {
                const std::string text = std::to_string(t) + ":" + std::to_string(i);
                if (slots) slots->acquire();
                com::HRESULT hr;
                if (i % 40 == 39)  // a name of its own: identical waiting queries would be merged
                    hr = editor.Fire(editor::DISPID_GetValue, {"counter" + text});
                else
                    hr = editor.Fire(i % 2 ? editor::DISPID_TextRequestA : editor::DISPID_TextRequestB, {text});
                ASSERT_EQ(hr, com::S_OK);
            }
        }));
    }
    for (auto& f : firing) f.get();
    ticking = false;
    ticker.join();
    result.ticksAccepted = ticksAccepted.load();
    return result;
}

// Checks that the texts handled are, per firing thread, in firing order, and returns how many
// value requests were among them.
int ExpectInFiringOrder(const std::vector<std::string>& texts, bool complete) {
    std::map<int, int> nextOfThread;
    int values = 0;
    for (const auto& text : texts) {
        if (text.rfind("counter", 0) == 0) {
            ++values;
            continue;
        }
        const int t = std::stoi(text.substr(0, text.find(':')));
        const int i = std::stoi(text.substr(text.find(':') + 1));
        if (complete)
            EXPECT_EQ(i, nextOfThread[t]) << "thread " << t;
        else
            EXPECT_GE(i, nextOfThread[t]) << "thread " << t;
        nextOfThread[t] = complete ? i + 1 + (i % 40 == 38 ? 1 : 0) : i + 1;  // the value request in between
    }
    return values;
}

TEST_F(Concurrency, EightThreadsOfEventsWhileTicksRunAreHandledOnceInOrderAndNeverAtTheSameTime) {
    constexpr int kThreads = Firing::kThreads;
    constexpr int kEvents = Firing::kEvents;
    StartCounting(2ms, true);
    kestrix_->ForceState(sim::RunState::kRunning);

    const Firing fired = FireFromEightThreads(*session_, editor_, counter_, &slots_);
    ASSERT_TRUE(session_->Drain());

    EXPECT_EQ(counter_.overlaps.load(), 0);
    EXPECT_GT(fired.ticksAccepted, 0);
    EXPECT_EQ(session_->Thread().EventsDropped(), 0u) << "the firing threads kept within the lane's bound";

    std::vector<std::string> texts;
    session_->Run([&](CKsxVevazIdezov&, CDebugger&) { texts = Client().texts; });
    ASSERT_EQ(texts.size(), static_cast<std::size_t>(kThreads * kEvents));
    EXPECT_EQ(ExpectInFiringOrder(texts, true), kThreads * (kEvents / 40));

    // The editor heard every confirmation, all from the one session thread.
    const auto calls = editor_.Calls();
    int confirmations = 0;
    std::set<std::thread::id> threads;
    for (const auto& call : calls) {
        threads.insert(call.thread);
        if (call.method == "ConfirmTextRequestA" || call.method == "ConfirmTextRequestB" || call.method == "ShowValue")
            ++confirmations;
    }
    EXPECT_EQ(confirmations, kThreads * kEvents);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(kestrix_->Record().CommandLines().size(), static_cast<std::size_t>(kThreads * (kEvents / 40)));
}

TEST_F(Concurrency, EventsBeyondTheLanesBoundAreDroppedCountedAndLoggedTheRestHandledInOrder) {
    constexpr int kTotal = Firing::kThreads * Firing::kEvents;
    StartCounting(2ms);
    kestrix_->ForceState(sim::RunState::kRunning);

    FireFromEightThreads(*session_, editor_, counter_, nullptr);
    ASSERT_TRUE(session_->Drain());

    EXPECT_EQ(counter_.overlaps.load(), 0);
    std::vector<std::string> texts;
    session_->Run([&](CKsxVevazIdezov&, CDebugger&) { texts = Client().texts; });
    const std::uint64_t dropped = session_->Thread().EventsDropped();
    EXPECT_EQ(texts.size() + dropped + session_->Thread().EventsMerged(), static_cast<std::size_t>(kTotal))
        << "each event handled once, dropped or merged";
    ExpectInFiringOrder(texts, false);

    // Each drop is in the log, by name, as it happened.
    const std::regex report(
        R"(CMainFrame: editor event (TextRequestA|TextRequestB|GetValue) dropped: 32 queries were waiting for KESTRIX)");
    std::uint64_t reported = 0;
    for (const std::string& text : session_->Log().Texts())
        if (std::regex_match(text, report)) ++reported;
    EXPECT_EQ(reported, dropped);
}

TEST_F(Concurrency, EditorFiringAnEventFromInsideACallToItDoesNotDeadlock) {
    StartCounting(1h);
    ForgetHistory();
    editor_.SetHook("ConfirmRequestA",
                    [this] { EXPECT_EQ(editor_.Fire(editor::DISPID_TextRequestA, {"inner"}), com::S_OK); });

    auto outer = editor_.FireAsync(editor::DISPID_RequestA);
    ASSERT_EQ(outer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(outer.get(), com::S_OK);
    ASSERT_TRUE(editor_.WaitForCalls("ConfirmTextRequestA", 1, 10s));
    editor_.SetHook("ConfirmRequestA", {});
    EXPECT_EQ(editor_.Calls(),
              (std::vector<EcCall>{Call("ConfirmRequestA", {1}), Call("ConfirmTextRequestA", {"inner", 1})}));
}

TEST_F(Concurrency, EditorBlockingInACallUntilAnotherThreadsEventIsDeliveredDoesNotDeadlock) {
    StartCounting(1h);
    ForgetHistory();
    std::atomic<bool> delivered{false};
    editor_.SetHook("ConfirmRequestB", [this, &delivered] {
        // Inside Pontiva's call: another thread fires, and the editor waits until that event has
        // been taken (its Invoke returned) before it answers.
        auto other = editor_.FireAsync(editor::DISPID_TextRequestB, {"other"});
        delivered = other.wait_for(10s) == std::future_status::ready && other.get() == com::S_OK;
    });

    FireAndWait(editor::DISPID_RequestB);
    editor_.SetHook("ConfirmRequestB", {});
    EXPECT_TRUE(delivered.load());
    ASSERT_TRUE(editor_.WaitForCalls("ConfirmTextRequestB", 1, 10s));
    EXPECT_EQ(editor_.Calls(),
              (std::vector<EcCall>{Call("ConfirmRequestB", {1}), Call("ConfirmTextRequestB", {"other", 1})}));
}

TEST_F(Concurrency, EventsWhileTheSessionThreadWaitsForAPromptAreQueuedNotLost) {
    StartCounting(1h);
    ASSERT_EQ(session_->Call([](CKsxVevazIdezov& c) { return c.Exit(); }), 1);
    ASSERT_TRUE(kestrix_->AddFault("refuse=0.0.0.0"));
    ForgetHistory();

    std::promise<void> boxOpen;
    std::promise<void> mayAnswer;
    std::shared_future<void> answer = mayAnswer.get_future().share();
    desktop_.OnBox([&](const platform::RecordedBox& box) {
        if (box.buttons != platform::MessageButtons::RetryCancel) return;
        boxOpen.set_value();
        answer.wait();
    });
    auto init = std::async(std::launch::async,
                           [this] { return session_->Call([](CKsxVevazIdezov& c) { return c.Init("", 0); }); });
    ASSERT_EQ(boxOpen.get_future().wait_for(30s), std::future_status::ready);

    // The session thread is inside the prompt: events still return to the editor at once.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(editor_.Fire(editor::DISPID_TextRequestA, {std::to_string(i)}), com::S_OK);
    EXPECT_FALSE(editor_.WaitForCalls("ConfirmTextRequestA", 1, 50ms));
    mayAnswer.set_value();
    EXPECT_EQ(init.get(), 0);
    desktop_.OnBox({});
    ASSERT_TRUE(session_->Drain());
    EXPECT_EQ(editor_.CountOf("ConfirmTextRequestA"), 3);
}

}  // namespace
}  // namespace binding_test
