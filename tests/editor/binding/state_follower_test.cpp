// The state follower end to end: manual ticks against the simulator, whose target the test moves.
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "link/ksx.h"
#include "link/link_log.h"
#include "link/wire.h"

#include "tests/editor/binding/session_fixture.h"
#include "tests/support/sim_datagrams.h"
#include "tests/support/wait_until.h"

namespace binding_test {
namespace {

class Follower : public SessionFixture {
protected:
    // Starts connected at main.c:44 and lets the first tick make its forced report.
    void StartFollowed() {
        StartConnected();
        SetForceReport(1);
        ASSERT_TRUE(session_->Tick());
        ForgetHistory();
    }
};

TEST_F(Follower, FirstTickReportsWhatItFindsBecauseTheReportIsForced) {
    kestrix_->ForceState(sim::RunState::kRunning);
    ASSERT_EQ(StartSession(), 1);  // the editor hears DebuggingStarted: no run state told yet
    kestrix_->ForceState(sim::RunState::kStopped);
    ForgetHistory();

    ASSERT_TRUE(session_->Tick());
    EXPECT_EQ(editor_.Calls(), (std::vector<EcCall>{Call("TargetHalted"), Call("ShowStopLocation", {"main.c", 44})}));
    EXPECT_EQ(ForceReport(), 0);
    PollTimerStatics statics;
    session_->Run([&](CKsxVevazIdezov&, CDebugger&) { statics = PollTimerStaticsForTest(); });
    EXPECT_FALSE(statics.inPoll);
    EXPECT_EQ(statics.lastState, Stopped);
    EXPECT_EQ(statics.lastLine, 44);
}

TEST_F(Follower, ForcedReportRepeatsTheLocationEvenWhenNothingChanged) {
    StartFollowed();
    ASSERT_TRUE(session_->Tick());
    EXPECT_TRUE(editor_.Calls().empty());

    // Break sets m_bForceReport (its TargetHalted is skipped: the editor knows).
    ASSERT_EQ(session_->Call([](CKsxVevazIdezov& c) { return c.Break(); }), 1);
    ASSERT_TRUE(session_->Tick());
    EXPECT_EQ(editor_.Calls(), (std::vector<EcCall>{Call("ShowStopLocation", {"main.c", 44})}));
    editor_.ClearCalls();
    ASSERT_TRUE(session_->Tick());
    EXPECT_TRUE(editor_.Calls().empty());
}

struct QuietCase {
    const char* name;
    sim::RunState state;
    std::vector<std::string> remoteCalls;  // summaries of the calls one quiet tick makes
};

void PrintTo(const QuietCase& c, std::ostream* os) { *os << c.name; }

class QuietTick : public Follower, public ::testing::WithParamInterface<QuietCase> {};

TEST_P(QuietTick, TickWithNothingNewTellsTheEditorNothing) {
    StartFollowed();
    kestrix_->ForceState(GetParam().state);
    ASSERT_TRUE(session_->Tick());  // reports the change
    ForgetHistory();

    ASSERT_TRUE(session_->Tick());
    EXPECT_TRUE(editor_.Calls().empty());
    EXPECT_EQ(SimCalls(), GetParam().remoteCalls);
}

INSTANTIATE_TEST_SUITE_P(States, QuietTick,
                         ::testing::Values(QuietCase{"Running", sim::RunState::kRunning, {"read state -> 3"}},
                                           QuietCase{"Down", sim::RunState::kDown, {"read state -> 0"}},
                                           QuietCase{"Stopped",
                                                     sim::RunState::kStopped,
                                                     {"read state -> 2", "read pc -> 0x000100b0",
                                                      "source of 0x000100b0 -> main.c:44"}}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(Follower, LineChangeWhileStoppedGivesShowStopLocationAlone) {
    StartFollowed();
    RunTargetTo("main", 48);
    ForgetHistory();

    ASSERT_TRUE(session_->Tick());
    EXPECT_EQ(editor_.Calls(), (std::vector<EcCall>{Call("ShowStopLocation", {"main.c", 48})}));
}

TEST_F(Follower, StopAtTheSameLineInAnotherFileIsNotReportedUnlessForced) {
    StartFollowed();  // last report: Stopped, line 44 of main.c
    RunTargetTo("motor_c", 44);
    ForgetHistory();

    ASSERT_TRUE(session_->Tick());
    EXPECT_TRUE(editor_.Calls().empty());
    EXPECT_EQ(session_->Snapshot().m_strSourceFile, "motor.c");
    EXPECT_EQ(session_->Snapshot().m_nLine, 44);

    SetForceReport(1);
    ASSERT_TRUE(session_->Tick());
    EXPECT_EQ(editor_.Calls(), (std::vector<EcCall>{Call("ShowStopLocation", {"motor.c", 44})}));
}

TEST_F(Follower, RunningAndStoppingAgainAreEachToldOnce) {
    StartFollowed();
    kestrix_->ForceState(sim::RunState::kRunning);
    ASSERT_TRUE(session_->Tick());
    ASSERT_TRUE(session_->Tick());
    EXPECT_EQ(editor_.Calls(), (std::vector<EcCall>{Call("TargetRunning")}));
    editor_.ClearCalls();

    kestrix_->ExecuteCommandLine("b.s \\main\\48");
    kestrix_->AdvanceClock(1000);
    ASSERT_TRUE(session_->Tick());
    EXPECT_EQ(editor_.Calls(), (std::vector<EcCall>{Call("TargetHalted"), Call("ShowStopLocation", {"main.c", 48})}));
}

TEST_F(Follower, ChangeIntoDownIsRememberedButNotTold) {
    StartFollowed();
    kestrix_->ForceState(sim::RunState::kDown);
    ASSERT_TRUE(session_->Tick());
    EXPECT_TRUE(editor_.Calls().empty());
    PollTimerStatics statics;
    session_->Run([&](CKsxVevazIdezov&, CDebugger&) { statics = PollTimerStaticsForTest(); });
    EXPECT_EQ(statics.lastState, Down);
    EXPECT_EQ(session_->Snapshot().m_nState, Down);
}

TEST_F(Follower, KestrixGoingSilentEndsTheSessionThenItReconnectsSilentlyOnceItAnswersAgain) {
    StartFollowed();
    kestrix_->SetSilent(true);

    ASSERT_TRUE(session_->Tick());  // Synchronize fails after the reply wait
    EXPECT_EQ(editor_.Calls(), (std::vector<EcCall>{Call("DebuggingStopped")}));
    EXPECT_EQ(session_->Snapshot().m_nState, NotConnected);
    editor_.ClearCalls();

    ASSERT_TRUE(session_->Tick());  // a silent connection attempt that fails
    EXPECT_TRUE(editor_.Calls().empty());
    EXPECT_EQ(session_->Snapshot().m_nState, NotConnected);

    // KESTRIX comes back restarted: while it was silent it ignored the link's disconnect too, and it
    // would refuse a new connection as long as it kept the old one.
    kestrix_->Restart();
    kestrix_->SetSilent(false);
    ASSERT_TRUE(session_->Tick());  // reconnects: the editor's Init is not called
    EXPECT_EQ(editor_.Calls(),
              (std::vector<EcCall>{Call("DebuggingStarted"), Call("TargetHalted"),
                                   Call("ShowStopLocation", {"main.c", 44}), Call("ConfirmStart", {""})}));
    EXPECT_EQ(session_->Snapshot().m_nState, Stopped);
    editor_.ClearCalls();
    ASSERT_TRUE(session_->Tick());
    EXPECT_TRUE(editor_.Calls().empty());
    EXPECT_TRUE(desktop_.Boxes().empty()) << ::testing::PrintToString(desktop_.BoxTexts());
}

TEST_F(Follower, OneLostReplyIsRecoveredWithoutTheEditorHearingOfIt) {
    std::vector<std::string> linkLog;
    std::mutex linkLogMutex;
    const auto previous = ksx::SetLinkLog([&](const std::string& line) {
        std::lock_guard lock(linkLogMutex);
        linkLog.push_back(line);
    });
    StartFollowed();
    kestrix_->ForceState(sim::RunState::kRunning);
    ASSERT_TRUE(session_->Tick());
    EXPECT_EQ(editor_.Calls(), (std::vector<EcCall>{Call("TargetRunning")}));
    ForgetHistory();

    ASSERT_TRUE(kestrix_->AddFault("drop=1,calls=1"));  // the tick's read-state reply is lost
    ASSERT_TRUE(session_->Tick());  // fails after the reply wait; the link resynchronises; one more try
    ASSERT_TRUE(session_->Tick());
    EXPECT_TRUE(editor_.Calls().empty()) << ::testing::PrintToString(editor_.CallNames());
    EXPECT_EQ(session_->Snapshot().m_nState, Running);
    EXPECT_EQ(SimCalls(), (std::vector<std::string>{"read state -> 3", "read state -> 3", "read state -> 3"}));
    ksx::SetLinkLog(previous);
    EXPECT_EQ(linkLog, (std::vector<std::string>{"link: synchronised again after a lost reply"}));
}

// A KESTRIX that answers in arrival order, one reply so late that even the synchronisation after
// the failed call goes unanswered: the follower's second try synchronises first and is answered.
// The editor hears nothing; the late reply cost its own call only.
TEST_F(Follower, AReplyLaterThanTheResynchronisationCostsItsCallOnly) {
    StartFollowed();
    // Past the reply wait (1.5 s) and the synchronisation after it (4 x 0.2 s), within the next one.
    ASSERT_TRUE(kestrix_->AddFault("late=2700,calls=1"));
    ASSERT_TRUE(session_->Tick());
    ASSERT_TRUE(session_->Tick());
    EXPECT_TRUE(editor_.Calls().empty()) << ::testing::PrintToString(editor_.CallNames());
    EXPECT_EQ(session_->Snapshot().m_nState, Stopped);
    EXPECT_TRUE(desktop_.Boxes().empty()) << ::testing::PrintToString(desktop_.BoxTexts());
}

TEST_F(Follower, AnEditorRequestGoesAheadOfTheSilentConnectionAttempt) {
    StartFollowed();
    ksx::KsxContext::Current().SetWaits({50ms, 50ms});
    kestrix_->SetSilent(true);
    ASSERT_TRUE(session_->Tick());
    ASSERT_EQ(session_->Snapshot().m_nState, NotConnected);
    ForgetHistory();

    // An attempt that would wait an hour for each connection request is under way...
    ksx::KsxContext::Current().SetWaits({1h, 1h});
    ASSERT_TRUE(session_->PostTick());
    auto connectRequests = [&] {
        return test_support::CountDatagrams(*kestrix_, sim::Direction::kIn, wire::PKT_CONNECT);
    };
    test_support::WaitUntil([&] { return connectRequests() > 0; }, 60s);
    ASSERT_EQ(connectRequests(), 1);

    // ... and the editor's request is handled all the same, as without a session.
    EXPECT_EQ(editor_.Fire(editor::DISPID_GetValue, {"counter"}), com::S_OK);
    auto drained = std::async(std::launch::async, [&] { return session_->Drain(); });
    ASSERT_EQ(drained.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(drained.get());
    EXPECT_EQ(session_->Snapshot().m_nState, NotConnected);
    EXPECT_TRUE(SimCalls().empty());
    EXPECT_EQ(connectRequests(), 1) << "the attempt gave up instead of asking again";

    // Later attempts connect as before once KESTRIX answers.
    ksx::KsxContext::Current().SetWaits({5s, 500ms});
    kestrix_->Restart();
    kestrix_->SetSilent(false);
    ASSERT_TRUE(session_->Tick());
    EXPECT_EQ(session_->Snapshot().m_nState, Stopped);
}

// Once KESTRIX has accepted the connection, the silent attempt is finished whole: an editor request
// that comes meanwhile waits for it, and nothing of the attempt asks the user.
TEST_F(Follower, AnEditorRequestDuringTheSilentAttemptsAttachWaitsForItAndNothingAsks) {
    StartFollowed();
    kestrix_->SetSilent(true);
    ASSERT_TRUE(session_->Tick());
    ASSERT_EQ(session_->Snapshot().m_nState, NotConnected);
    kestrix_->Restart();
    kestrix_->SetSilent(false);
    ForgetHistory();
    std::vector<std::string> linkLog;
    std::mutex linkLogMutex;
    const auto previous = ksx::SetLinkLog([&](const std::string& line) {
        std::lock_guard lock(linkLogMutex);
        linkLog.push_back(line);
    });

    ASSERT_TRUE(kestrix_->AddFault("delay=1000,calls=1"));  // the attach is answered late, within the wait
    ASSERT_TRUE(session_->PostTick());
    ASSERT_TRUE(kestrix_->WaitForCalls(1, 60s));  // the attach is at KESTRIX
    EXPECT_EQ(editor_.Fire(editor::DISPID_GetValue, {"counter"}), com::S_OK);
    auto drained = std::async(std::launch::async, [&] { return session_->Drain(); });
    ASSERT_EQ(drained.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(drained.get());

    EXPECT_TRUE(desktop_.Boxes().empty()) << ::testing::PrintToString(desktop_.BoxTexts());
    EXPECT_EQ(session_->Snapshot().m_nState, Stopped);
    EXPECT_EQ(editor_.CallNames(), (std::vector<std::string>{"DebuggingStarted", "TargetHalted", "ShowStopLocation",
                                                             "ConfirmStart", "ShowValue"}));
    ksx::SetLinkLog(previous);
    EXPECT_TRUE(linkLog.empty()) << ::testing::PrintToString(linkLog);
}

TEST_F(Follower, KestrixRestartingUnderTheSessionIsNoticedAndReconnectedWithoutPrompts) {
    StartFollowed();
    ASSERT_TRUE(kestrix_->AddFault("restart-after=3"));
    ASSERT_TRUE(session_->Tick());  // its three calls are answered; then KESTRIX forgets the link
    EXPECT_EQ(session_->Snapshot().m_nState, Stopped);

    ASSERT_TRUE(session_->Tick());  // no reply to the old link
    EXPECT_EQ(editor_.Calls(), (std::vector<EcCall>{Call("DebuggingStopped")}));
    editor_.ClearCalls();
    ASSERT_TRUE(session_->Tick());
    EXPECT_EQ(session_->Snapshot().m_nState, Stopped);
    EXPECT_EQ(editor_.CallNames(),
              (std::vector<std::string>{"DebuggingStarted", "TargetHalted", "ShowStopLocation", "ConfirmStart"}));
    EXPECT_TRUE(desktop_.Boxes().empty()) << ::testing::PrintToString(desktop_.BoxTexts());
}

TEST_F(Follower, TicksWhileAPromptIsOpenReturnAtOnceAndTheTickGoesOnWhenItCloses) {
    StartConnected();
    ASSERT_EQ(session_->Call([](CKsxVevazIdezov& c) { return c.Exit(); }), 1);
    // The next two replies are lost: the silent reconnection's attach fails twice and asks.
    ASSERT_TRUE(kestrix_->AddFault("drop=1,calls=2"));
    ForgetHistory();

    std::atomic<int> boxes{0};
    std::atomic<bool> tickAccepted{true};
    std::atomic<bool> nestedTickQuiet{false};
    desktop_.OnBox([&](const platform::RecordedBox&) {
        ++boxes;
        tickAccepted = session_->PostTick();  // the timer firing meanwhile
        const auto before = kestrix_->Record().calls.size();
        PollTimerProc();  // a tick re-entering on the prompt's thread
        nestedTickQuiet = kestrix_->Record().calls.size() == before && PollTimerStaticsForTest().inPoll;
    });
    desktop_.QueueAnswers({platform::MessageAnswer::Retry});

    ASSERT_TRUE(session_->Tick());
    desktop_.OnBox({});
    EXPECT_EQ(boxes.load(), 1);
    EXPECT_FALSE(tickAccepted.load());
    EXPECT_TRUE(nestedTickQuiet.load());
    ASSERT_EQ(desktop_.Boxes().size(), 1u);
    EXPECT_EQ(desktop_.Boxes()[0].text.rfind("Error Attaching ICE! (", 0), 0u) << desktop_.Boxes()[0].text;
    // Retry attached: the interrupted tick finished its connection and reported.
    EXPECT_EQ(session_->Snapshot().m_nState, Stopped);
    EXPECT_EQ(editor_.Calls().back(), Call("ConfirmStart", {""}));
    EXPECT_TRUE(session_->Tick());
}

// A client whose silent Init fails with an exception once, as an out-of-memory text conversion
// would end it.
class ThrowingOnceClient : public CKsxVevazIdezov {
public:
    using CKsxVevazIdezov::CKsxVevazIdezov;
    int silentInits = 0;  // session thread only
    int Init(std::string module, int silent) override {
        if (silent && ++silentInits == 1) throw std::bad_alloc();
        return CKsxVevazIdezov::Init(std::move(module), silent);
    }
};

TEST_F(Follower, TickEndedByAnExceptionDoesNotSwitchTheFollowerOff) {
    auto settings = Settings();
    settings.makeClient = [](platform::DesktopServices* desktop, CEcVevazIdezov::EventDispatcher dispatcher) {
        return std::unique_ptr<CKsxVevazIdezov>(std::make_unique<ThrowingOnceClient>(desktop, std::move(dispatcher)));
    };
    ASSERT_EQ(StartSession(settings), 1);
    ASSERT_EQ(session_->Call([](CKsxVevazIdezov& c) { return c.Exit(); }), 1);

    EXPECT_THROW(session_->Tick(), std::bad_alloc);
    ASSERT_TRUE(session_->Tick());  // runs again: the silent reconnection succeeds
    EXPECT_EQ(session_->Snapshot().m_nState, Stopped);
    int inits = 0;
    bool inPoll = true;
    session_->Run([&](CKsxVevazIdezov& c, CDebugger&) {
        inits = static_cast<ThrowingOnceClient&>(c).silentInits;
        inPoll = PollTimerStaticsForTest().inPoll;
    });
    EXPECT_EQ(inits, 2);
    EXPECT_FALSE(inPoll);
}

}  // namespace
}  // namespace binding_test
