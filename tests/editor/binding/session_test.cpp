// The session assembly: its log, its timer, its start-up and shutdown order.
#include <ctime>
#include <future>
#include <mutex>
#include <regex>

#include "editor/log_line.h"
#include "tests/editor/binding/session_fixture.h"
#include "tests/support/wait_until.h"

namespace binding_test {
namespace {

TEST(SessionLog, LineIsNumberTimeThreeBlanksAndTheTextUnchanged) {
    std::tm local{};
    local.tm_mday = 17;
    local.tm_mon = 11;
    local.tm_year = 107;
    local.tm_hour = 9;
    local.tm_min = 41;
    local.tm_sec = 5;
    // With -1, mktime works out itself whether summer time applies, and it writes the answer back
    // into local, which the optional-less call below formats directly. Months count from 0 and
    // years from 1900, so 11 and 107 come out as 12 and 07.
    local.tm_isdst = -1;
    const auto when = std::chrono::system_clock::from_time_t(std::mktime(&local));
    EXPECT_EQ(editor::FormatLogLine(12, when, "CDebugger::Stop"), "(12) 17.12.07 09:41:05   CDebugger::Stop");
    EXPECT_EQ(editor::FormatLogLine(1, when, ""), "(1) 17.12.07 09:41:05   ");
    // The text's own two blanks follow the three separating ones, which makes five, and %d comes
    // through as it is: the text must not be used as a format string.
    EXPECT_EQ(editor::FormatLogLine(3, when, "  a  %d  "), "(3) 17.12.07 09:41:05     a  %d  ");
    EXPECT_EQ(editor::FormatLogLine(4, local, "x"), "(4) 17.12.07 09:41:05   x");
    // Without a time the separating blanks are missing too: the x straight after "Invalid
    // DateTime" is the text.
    EXPECT_EQ(editor::FormatLogLine(5, std::nullopt, "x"), "(5) Invalid DateTimex");
}

TEST(SessionLog, FrameNumbersFromOneAcrossThreadsAndHandsEachLineToTheCallbackInOrder) {
    platform::ScriptedDesktop desktop;
    CDebugger debugger;
    std::mutex mutex;
    std::vector<std::string> heard;
    editor::SessionFrame frame(desktop, debugger, [&](const std::string& line) {
        // Four writers add lines at once and the callback appends to a shared vector, so the test
        // brings its own lock. After the joins heard is read without it.
        std::lock_guard lock(mutex);
        heard.push_back(line);
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&frame, t] {
            for (int i = 0; i < 250; ++i) frame.AddLogLine("w" + std::to_string(t));
        });
    for (auto& w : writers) w.join();

    const auto lines = frame.Lines();
    ASSERT_EQ(lines.size(), 1000u);
    // Equal only if numbering, keeping and handing on a line happen in one common order. A
    // callback overtaken by another thread's would swap two entries here.
    EXPECT_EQ(heard, lines);
    const std::regex shape(R"(\((\d+)\) \d\d\.\d\d\.\d\d \d\d:\d\d:\d\d   w[0-3])");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, shape)) << lines[i];
        // Line i carries number i + 1, so the 1000 lines use 1 to 1000 with no gap and no
        // duplicate.
        EXPECT_EQ(std::stoul(m[1]), i + 1);
    }
    // Texts gives the text alone; an entry of Lines would begin with "(".
    EXPECT_EQ(frame.Texts().front().substr(0, 1), "w");
    EXPECT_EQ(&frame.Debugger(), &debugger);
    EXPECT_EQ(&frame.Desktop(), &desktop);
}

TEST(SessionLog, FrameThatKeepsNoLinesStillNumbersThemAndHandsThemOn) {
    platform::ScriptedDesktop desktop;
    CDebugger debugger;
    std::vector<std::string> heard;
    editor::SessionFrame frame(
        desktop, debugger, [&](const std::string& line) { heard.push_back(line); }, false);
    frame.AddLogLine("a");
    frame.AddLogLine("b");
    // The count follows the numbers given out, not the lines kept: 2 here, while Lines is empty.
    EXPECT_EQ(frame.LineCount(), 2u);
    EXPECT_TRUE(frame.Lines().empty());
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1].substr(0, 4), "(2) ");
}

class SessionAssembly : public SessionFixture {};

TEST_F(SessionAssembly, StartUpLogsTheControllersInitAndPointsTheAppAtTheSession) {
    ASSERT_EQ(StartSession(), 1);
    const auto texts = session_->Log().Texts();
    ASSERT_GE(texts.size(), 3u);
    // Only this line has a fixed place. The two link results are searched for, so other lines may
    // come between them.
    EXPECT_EQ(texts[0], "CDebugger::Init: Modul: \"\"");
    EXPECT_NE(std::find(texts.begin(), texts.end(), "CDebugger::Init: KsxInit: result=0"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "CDebugger::Init: KsxAttach: result=0"), texts.end());
    session_->Run([&](CKsxVevazIdezov& client, CDebugger& debugger) {
        EXPECT_EQ(TheEditorContext().m_pClient, &client);
        EXPECT_EQ(&TheApp().m_pMainFrame->Debugger(), &debugger);
        EXPECT_EQ(TheApp().m_strPort, std::to_string(kestrix_->port()));
        EXPECT_EQ(client.m_pDebugger, &debugger);
        EXPECT_EQ(debugger.m_pMainFrame, TheApp().m_pMainFrame);
    });
}

TEST_F(SessionAssembly, TimerFollowsTheTargetOnItsOwn) {
    auto settings = Settings();
    settings.manualTicks = false;
    settings.tickPeriod = 10ms;
    ASSERT_EQ(StartSession(settings), 1);
    ASSERT_TRUE(editor_.WaitForCalls("ShowStopLocation", 2, 10s)) << "the first tick's forced report";
    RunTargetTo("main", 48);
    ASSERT_TRUE(editor_.WaitForCalls("ShowStopLocation", 3, 10s));
    EXPECT_EQ(editor_.Calls().back(), Call("ShowStopLocation", {"main.c", 48}));
}

TEST_F(SessionAssembly, ShutdownStopsDebuggingThenUnsubscribesAndDropsLaterEvents) {
    ASSERT_EQ(StartSession(), 1);
    ASSERT_EQ(editor_.ConnectionCount(), 1u);
    const std::uint32_t refsWhileRunning = editor_.RefCount();
    // Leaves only what shutdown itself causes, so the comparison below is exact: a single
    // DebuggingStopped, which still has to reach the editor before the connection goes.
    ForgetHistory();

    session_->Shutdown();
    EXPECT_EQ(editor_.Calls(), (std::vector<EcCall>{Call("DebuggingStopped")}));
    EXPECT_EQ(editor_.ConnectionCount(), 0u);
    EXPECT_LT(editor_.RefCount(), refsWhileRunning);
    EXPECT_EQ(TheEditorContext().m_pClient, nullptr);
    EXPECT_EQ(TheApp().m_pMainFrame, nullptr);
    EXPECT_EQ(editor_.Fire(editor::DISPID_RequestA), com::S_FALSE) << "nobody is subscribed any more";
    // After shutdown the call is not carried out and gives an empty optional instead of a result.
    EXPECT_FALSE(session_->Call([](CKsxVevazIdezov& c) { return c.RequestA(); }).has_value());
    EXPECT_FALSE(session_->PostTick());
    session_->Shutdown();  // again: nothing happens
    EXPECT_EQ(editor_.Calls().size(), 1u);
}

// An editor that waits for each answer gets each one: 30 identical GetValue fired while the
// session is busy are asked once at KESTRIX and answered 30 times; one fired after a state change
// is asked anew and answered with the value after it; two RequestA get two confirmations; and
// GoToSelection, which moves the controller's location, is never merged.
TEST_F(SessionAssembly, MergedQueriesAreEachAnsweredAndNeverAcrossAStateChange) {
    StartConnected();
    std::promise<void> release;
    // Holds the session thread so that everything fired below piles up in the queue. The
    // shared_future keeps the lambda copyable, which a plain future would not.
    ASSERT_TRUE(session_->Post([gate = release.get_future().share()](CKsxVevazIdezov&, CDebugger&) {
        gate.wait_for(test_support::kGenerousWait);
    }));
    for (int i = 0; i < 30; ++i) EXPECT_EQ(editor_.Fire(editor::DISPID_GetValue, {"counter"}), com::S_OK);
    EXPECT_EQ(editor_.Fire(editor::DISPID_StartDebugging), com::S_OK);  // runs the start script: counter 1
    // Same name and key as the 30 before, but StartDebugging now stands between, so joining them
    // would answer with the old 0 instead of 1.
    EXPECT_EQ(editor_.Fire(editor::DISPID_GetValue, {"counter"}), com::S_OK);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(editor_.Fire(editor::DISPID_RequestA), com::S_OK);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(editor_.Fire(editor::DISPID_GoToSelection), com::S_OK);
    // Must come before Drain, which waits for the queue that this task is blocking.
    release.set_value();
    ASSERT_TRUE(session_->Drain());

    std::vector<EcCall> values;
    for (const EcCall& call : editor_.Calls())
        if (call.method == "ShowValue") values.push_back(call);
    std::vector<EcCall> expected(30, Call("ShowValue", {"counter", "0"}));
    expected.push_back(Call("ShowValue", {"counter", "1"}));
    EXPECT_EQ(values, expected);
    const std::vector<std::string> lines = CommandLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "print v.value(counter)"), 2) << "asked once before, once after";
    EXPECT_EQ(editor_.CountOf("ConfirmRequestA"), 2);
    EXPECT_EQ(editor_.CountOf("ShowSelection"), 2);
    // 30 GetValue leave one waiting and merge 29; the second RequestA adds 1. The GetValue after
    // the start and both GoToSelection add nothing.
    EXPECT_EQ(session_->Thread().EventsMerged(), 29u + 1u);
}

TEST_F(SessionAssembly, EventFiredRightAfterTheSubscriptionWaitsForTheBoundClient) {
    // The editor fires as soon as the client has subscribed, before start-up has pointed the
    // client at its controller and frame.
    auto settings = Settings();
    settings.makeClient = [this](platform::DesktopServices* desktop, CEcVevazIdezov::EventDispatcher dispatcher) {
        auto client = std::make_unique<CKsxVevazIdezov>(desktop, std::move(dispatcher));
        // S_OK means the event was accepted, not that it has run: the client is still being built
        // and has no controller to pass the variable to.
        EXPECT_EQ(editor_.Fire(editor::DISPID_AddWatchVariable, {"early"}), com::S_OK);
        return client;
    };
    ASSERT_EQ(StartSession(settings), 1);
    const auto texts = session_->Log().Texts();
    ASSERT_FALSE(texts.empty());
    // In a start without an early event the Init line comes first. Here the waiting event runs
    // ahead of it, yet late enough to find the controller and its log.
    EXPECT_EQ(texts[0], "CDebugger::AddWatchVariable: \"early\"") << "ran with the controller bound, before Init";
}

}  // namespace
}  // namespace binding_test
