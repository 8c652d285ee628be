// The main window: menu texts, prompts and enabling per state, the commands and their status-bar
// texts, the breakpoint cycle, closing, the log's numbering and time stamps, and the log view's
// extent, scrolling and painting. Real widgets offscreen, the real controller, client and session
// thread, the in-process stand-in editor; no KESTRIX unless a test says so.
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTimer>

#include "app/about_dialog.h"
#include "app/app_icon.h"
#include "tests/app/app_test_support.h"
#include "tests/app/qt_test_environment.h"
#include "tests/support/udp_peer.h"
#include "tests/support/wait_until.h"

namespace {

using apptest::FrameHarness;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testsupport::EcCall;

constexpr com::HRESULT kFail = com::E_FAIL;

// Decodes the literal as UTF-8, so that umlauts such as those in "Verläßt" compare as characters
// and not as single bytes.
QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// A fixed clock reading for the log's time stamps. std::tm counts years from 1900 and months from
// 0, so tm_year 107 and tm_mon 11 are December 2007, shown in the log as "17.12.07 09:41:05".
std::tm FixedTime() {
    std::tm t{};
    t.tm_year = 2007 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 17;
    t.tm_hour = 9;
    t.tm_min = 41;
    t.tm_sec = 5;
    return t;
}

// ---- Menu -------------------------------------------------------------------------------------

TEST(MainFrameMenu, TextsPromptsAndTheStatusBarPanesAreExact) {
    FrameHarness h;
    struct Item {
        QString text, prompt;
    };
    // Pop-ups and items stand in the order of the menu, because the loops below compare by index.
    // QMenu::actions() lists separators as well, so adding one changes the item count and fails
    // the test.
    const std::vector<std::pair<QString, std::vector<Item>>> expected = {
        {Q("&File"),
         {{Q("&New\tStrg+N"), Q("Erstellt ein neues Dokument.")},
          {Q("&Exit"), Q("Verläßt die Anwendung; fragt, ob Dokumente gespeichert werden sollen.")}}},
        {Q("Debug-Mode"),
         {{Q("&Activate debug mode"), Q("activates debug mode")},
          {Q("&Deactivate debug mode"), Q("deactivates debug mode")}}},
        {Q("&View"),
         {{Q("&Symbol line"), Q("Blendet die Symbolleiste ein oder aus.")},
          {Q("S&tatus line"), Q("Blendet die Statusleiste ein oder aus.")}}},
        {Q("&?"), {{Q("About Pontiva..."), Q("Zeigt Programm-, Versions- und Copyright-Informationen an.")}}},
    };
    const QList<QAction*> popups = h.frame->menuBar()->actions();
    // Must stop the test on a mismatch: the loop uses the same index for both lists and would run
    // past the end of the shorter one.
    ASSERT_EQ(popups.size(), static_cast<qsizetype>(expected.size()));
    for (std::size_t p = 0; p < expected.size(); ++p) {
        EXPECT_EQ(popups[static_cast<qsizetype>(p)]->text(), expected[p].first);
        const QList<QAction*> items = popups[static_cast<qsizetype>(p)]->menu()->actions();
        ASSERT_EQ(items.size(), static_cast<qsizetype>(expected[p].second.size())) << p;
        for (qsizetype i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i]->text(), expected[p].second[static_cast<std::size_t>(i)].text);
            EXPECT_EQ(items[i]->statusTip(), expected[p].second[static_cast<std::size_t>(i)].prompt);
            // The key name behind the tab in "&New\tStrg+N" is only text that Qt draws in the
            // shortcut column; the action itself must own no key.
            EXPECT_TRUE(items[i]->shortcut().isEmpty()) << "no accelerators";
        }
    }
    // The status bar: message pane, the session's state, then the three key-state panes.
    EXPECT_EQ(h.frame->MessageText(), Q("Idle"));
    QStringList panes;
    // findChildren returns the labels in the order of the child list and includes each QLabel
    // inside the bar, so a new label or another order of creation changes this list.
    for (QLabel* label : h.frame->StatusBar()->findChildren<QLabel*>()) panes << label->text();
    EXPECT_EQ(panes, (QStringList{Q("Idle"), Q("Not connected"), Q("UF"), Q("NUM"), Q("RF")}));
}

// The prompt and the return to "Idle" are awaited with the event loop running, so the test does
// not depend on whether the pane changes inside the call or in a later event.
TEST(MainFrameMenu, HighlightedItemShowsItsPromptAndIdleComesBackWhenTheMenuCloses) {
    FrameHarness h;
    h.frame->show();
    QMenu* debugMenu = h.frame->MenuPopup(1);
    h.frame->menuBar()->setActiveAction(debugMenu->menuAction());  // opened from the menu bar
    ASSERT_TRUE(apptest::ProcessEventsUntil([&] { return debugMenu->isVisible(); }));
    debugMenu->setActiveAction(h.frame->CommandAction(32781));
    EXPECT_TRUE(apptest::ProcessEventsUntil([&] { return h.frame->MessageText() == Q("activates debug mode"); }));
    debugMenu->hide();
    EXPECT_TRUE(h.WaitForMessage(Q("Idle")));
}

// One state and the commands it allows. The ids must be in the ascending order of the list in the
// test, since the two vectors are compared element by element.
struct EnablingCase {
    DebuggerState state;
    std::vector<unsigned> enabled;  // of the frame's commands 32771..32787
};
void PrintTo(const EnablingCase& c, std::ostream* os) { *os << "state " << c.state; }

// Supplies the suffix of each generated test name. GoogleTest wants these names unique and made of
// letters, digits and underscores, so a new state needs its own case here; two values that fall
// through to "Unknown" would clash.
std::string StateName(DebuggerState state) {
    switch (state) {
        case NotConnected: return "NotConnected";
        case Down: return "Down";
        case Stopped: return "Stopped";
        case Running: return "Running";
    }
    return "Unknown";
}

class MainFrameEnabling : public ::testing::TestWithParam<EnablingCase> {};

TEST_P(MainFrameEnabling, FollowsThePublishedState) {
    const EnablingCase& c = GetParam();
    FrameHarness h;
    h.SetState(c.state);
    // The commands that are asked for their rule; 32776 and 32783 to 32785 are left out of the
    // range. A command added to the frame is covered only when it is listed here.
    const std::vector<unsigned> commands = {32771, 32772, 32773, 32774, 32775, 32777, 32778,
                                            32779, 32780, 32781, 32782, 32786, 32787};
    std::vector<unsigned> enabled;
    for (unsigned id : commands)
        if (h.frame->IsCommandEnabled(id)) enabled.push_back(id);
    EXPECT_EQ(enabled, c.enabled);
    // The menu items follow without anyone opening the menu, and when it opens.
    EXPECT_TRUE(apptest::ProcessEventsUntil([&] {
        // Activate (32781) and Deactivate (32782) exclude each other: exactly one of them is
        // enabled in each state, and Activate only while not connected. Both must have followed
        // before the wait ends.
        return h.frame->CommandAction(32781)->isEnabled() == (c.state == NotConnected) &&
               h.frame->CommandAction(32782)->isEnabled() == (c.state != NotConnected);
    }));
    // Opening the pop-up is a second occasion on which the items may be updated; it must give the
    // same answer as the update without a menu.
    h.frame->MenuPopup(1)->popup(QPoint(0, 0));
    apptest::ProcessPendingEvents();
    EXPECT_EQ(h.frame->CommandAction(32781)->isEnabled(), c.state == NotConnected);
    EXPECT_EQ(h.frame->CommandAction(32782)->isEnabled(), c.state != NotConnected);
    h.frame->MenuPopup(1)->hide();
    // The pop-ups themselves never grey out.
    for (QAction* popup : h.frame->menuBar()->actions()) EXPECT_TRUE(popup->isEnabled()) << popup->text().toStdString();
    // The framework's items are always there.
    for (unsigned id : {57600u, 57665u, 59392u, 59393u, 57664u}) EXPECT_TRUE(h.frame->CommandAction(id)->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    States, MainFrameEnabling,
    ::testing::Values(EnablingCase{NotConnected, {32781, 32787}},
                      EnablingCase{Down, {32771, 32780, 32782, 32786, 32787}},
                      EnablingCase{Stopped, {32771, 32772, 32773, 32774, 32780, 32782, 32786, 32787}},
                      EnablingCase{Running, {32771, 32774, 32775, 32777, 32778, 32779, 32780, 32782, 32786, 32787}}),
    [](const auto& tp) { return StateName(tp.param.state); });

TEST(MainFrameMenu, StatusLineTogglesTheBarAndCarriesTheCheckMark) {
    FrameHarness h;
    h.frame->show();
    // Brings the check marks up to date once before the first look. After the toggles below no
    // such call is made, so OnCmdMsg itself has to keep bar and check mark together.
    h.frame->UpdateCommandUI();
    EXPECT_TRUE(h.frame->StatusBar()->isVisible());
    EXPECT_TRUE(h.frame->CommandAction(59393)->isChecked());
    EXPECT_TRUE(h.frame->OnCmdMsg(59393));
    EXPECT_FALSE(h.frame->StatusBar()->isVisible());
    EXPECT_FALSE(h.frame->CommandAction(59393)->isChecked());
    // The return value tells whether the command is known, not whether it had an effect: this one
    // is accepted and changes nothing, while 4711 below is rejected with false.
    EXPECT_TRUE(h.frame->OnCmdMsg(59392));  // no tool bar: nothing changes
    EXPECT_FALSE(h.frame->StatusBar()->isVisible());
    EXPECT_TRUE(h.frame->OnCmdMsg(59393));
    EXPECT_TRUE(h.frame->StatusBar()->isVisible());
    EXPECT_FALSE(h.frame->OnCmdMsg(4711));  // unknown
}

// ---- Commands ---------------------------------------------------------------------------------

TEST(MainFrameCommands, CommandRefusedByItsRuleDoesNothing) {
    FrameHarness h;
    h.SetState(Stopped, "motor.c", 42);
    // Forgets the calls made during the setup, so that the empty list expected at the end speaks
    // for the refused command alone.
    h.editor.ClearCalls();
    const std::size_t linesBefore = h.document->LineCount();
    const auto tasksBefore = h.frame->Session().TasksRun();
    EXPECT_FALSE(h.frame->OnCmdMsg(32777));                 // step into: Running only
    EXPECT_EQ(h.frame->Session().TasksRun(), tasksBefore);  // nothing was posted
    // Lets the session thread finish its queue before the log and the editor are checked; work
    // that was posted by mistake would otherwise show up too late to be noticed.
    h.Drain();
    EXPECT_EQ(h.document->LineCount(), linesBefore);
    EXPECT_TRUE(h.editor.Calls().empty());
    EXPECT_EQ(h.frame->MessageText(), Q("Idle"));
}

// One failing command. The two states differ in the step rows: the menu allows a step only in
// Running, while the controller is put into Stopped before the command runs, and from there it
// reaches the editor call that fails.
struct FailureCase {
    const char* name;
    unsigned command;
    DebuggerState ruleState;  // what the menu sees
    DebuggerState runState;   // what the controller holds when the command runs
    const char* failingEditorMethod;
    const char* text;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class MainFrameFailure : public ::testing::TestWithParam<FailureCase> {};

// Holds the session thread with a first task, issues the command behind it, and then lets go. The
// menu rule therefore sees ruleState and the command's own task finds runState.
TEST_P(MainFrameFailure, FailingOperationPutsItsTextIntoTheMessagePane) {
    const FailureCase& c = GetParam();
    FrameHarness h;
    h.SetState(c.ruleState, "motor.c", 42);
    h.editor.SetResult(c.failingEditorMethod, kFail);
    // The controller's state may change between the rule and the run, as when the target stops.
    std::promise<void> release;
    // A shared_future can be copied into the closure below; a plain future would make the closure
    // movable only.
    std::shared_future<void> released = release.get_future().share();
    // Runs on the session thread and is queued ahead of the command, so the state is written by
    // the thread that uses it next and without a race with the operation.
    h.frame->Session().Post([&, released] {
        released.wait();
        h.frame->m_debugger.m_nState = c.runState;
    });
    // Must return true while the session thread is still blocked: the frame checks the rule and
    // posts the work, it does not wait for the result.
    EXPECT_TRUE(h.frame->OnCmdMsg(c.command));
    // Only now may the state change. Released before the command, the task could alter the state
    // that the menu rule looks at.
    release.set_value();
    EXPECT_TRUE(h.WaitForMessage(Q(c.text))) << h.frame->MessageText().toStdString();
    // Shows that the operation really got as far as the method told to fail, and did not give up
    // earlier with the same text.
    EXPECT_GE(h.editor.CountOf(c.failingEditorMethod), 1);
    // The frame itself shows no box.
    for (const auto& box : h.desktop.Boxes())
        EXPECT_THAT(box.text, ::testing::Not(::testing::HasSubstr("CMainFrame"))) << box.text;
}

// The texts are compared exactly, including their uneven endings: the one for Exit has no
// exclamation mark, the others do. In rows with two equal states the blocking task changes
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Commands, MainFrameFailure,
    ::testing::Values(
        FailureCase{"Init", 32781, NotConnected, NotConnected, "Init", "CMainFrame::OnInit(): Fehler bei Init!"},
        FailureCase{"Exit", 32782, Down, Down, "ConfirmExit", "CMainFrame::OnExit(): Fehler bei Exit"},
        FailureCase{"Start", 32772, Stopped, Stopped, "ConfirmStart",
                    "CMainFrame::OnStart(): Fehler bei StartDebugging!"},
        FailureCase{"Restart", 32773, Stopped, Stopped, "TargetRunning",
                    "CMainFrame::OnRestart(): Fehler bei Restart!"},
        FailureCase{"Stop", 32774, Running, Running, "DebuggingStopped",
                    "CMainFrame::OnStop(): Fehler bei StopDebugging!"},
        FailureCase{"Break", 32775, Running, Running, "TargetHalted", "CMainFrame::OnBreak(): Fehler bei Break!"},
        FailureCase{"StepInto", 32777, Running, Stopped, "ConfirmStepInto",
                    "CMainFrame::OnStepInto(): Fehler bei StepInto!"},
        FailureCase{"StepOver", 32778, Running, Stopped, "ConfirmStepOver",
                    "CMainFrame::OnStepOver(): Fehler bei StepOver!"},
        FailureCase{"StepOut", 32779, Running, Stopped, "ConfirmStepOut",
                    "CMainFrame::OnStepOut(): Fehler bei StepOut!"},
        FailureCase{"GetValue", 32780, Down, Down, "ShowValue", "CMainFrame::OnGetValue(): Fehler bei GetValue!"},
        FailureCase{"GoToSelection", 32786, Down, Down, "ShowSelection",
                    "CMainFrame::OnGoToSelection(): Fehler bei GoToSelection!"}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST(MainFrameCommands, ActivateAfterTheEditorStoppedDebuggingFailsUnderTheWaitCursor) {
    FrameHarness h;
    h.SetState(Running, "motor.c", 7);
    ASSERT_TRUE(h.frame->OnCmdMsg(32774));  // StopDebugging: the client refuses Init from now on
    h.Drain();
    ASSERT_EQ(h.editor.CountOf("DebuggingStopped"), 1);
    h.editor.ClearCalls();
    // Activate is enabled only in NotConnected, so the stop must have brought the frame back to
    // that state. Otherwise the menu rule would refuse the next command and the client's own
    // refusal would not be tested.
    ASSERT_TRUE(h.frame->IsCommandEnabled(32781));
    // Earlier commands may have shown the wait cursor too, so only the difference counts: one more
    // wait for this command, and the arrow back afterwards.
    const int waitsBefore = h.desktop.WaitCursorCount();
    ASSERT_TRUE(h.frame->OnCmdMsg(32781));
    EXPECT_TRUE(h.WaitForMessage(Q("CMainFrame::OnInit(): Fehler bei Init!")));
    EXPECT_TRUE(h.editor.Calls().empty());  // refused at once: nobody was asked
    EXPECT_EQ(h.desktop.WaitCursorCount(), waitsBefore + 1);
    EXPECT_EQ(h.desktop.CurrentCursor(), platform::Cursor::Arrow);
}

TEST(MainFrameCommands, BreakpointCommandCyclesSetDisableEnableDeleteNothing) {
    FrameHarness h;
    h.SetState(Stopped, "C:\\src\\motor.c", 42);
    // All four confirmations fail, so that each step leaves its own text in the message pane and
    // can be told apart there. The cycle moves on although the operation failed.
    for (const char* method :
         {"ConfirmAddBreakpoint", "ConfirmDisableBreakpoint", "ConfirmEnableBreakpoint", "ConfirmRemoveBreakpoint"})
        h.editor.SetResult(method, kFail);
    // Indexed by the value of the frame's step counter: 0 sets, 1 disables, 2 enables, 3 deletes
    // and 4 does nothing.
    const std::vector<std::pair<std::string, std::string>> steps = {
        {"ConfirmAddBreakpoint", "CMainFrame::OnBreakpointAddRemove(): Fehler beim Setzen eines Breakpoints!"},
        {"ConfirmDisableBreakpoint",
         "CMainFrame::OnBreakpointAddRemove(): Fehler beim Deaktivieren eines Breakpoints!"},
        {"ConfirmEnableBreakpoint",
         "CMainFrame::OnBreakpointAddRemove(): Fehler beim (Re)Aktivieren eines Breakpoints!"},
        {"ConfirmRemoveBreakpoint", "CMainFrame::OnBreakpointAddRemove(): Fehler beim Loeschen eines Breakpoints!"},
        {"", ""},  // nothing, once
    };
    // The counter lives as long as the process; start wherever it stands.
    int step = CMainFrame::BreakpointStep();
    // Six commands for five steps cover the whole cycle and its wrap from any start. Starting at
    // 3, for example, the steps are 3, 4, 0, 1, 2, 3.
    for (int i = 0; i < 6; ++i) {
        // The counter may stand at 5 after the empty step, as it returns to 0 only with the next
        // command; both values mean "set".
        if (step > 4) step = 0;
        const auto& [method, text] = steps[step];
        // Clears the text of the previous round; a step that reports nothing would otherwise seem
        // to have reported that one.
        h.frame->SetMessageText(Q("Idle"));
        h.editor.ClearCalls();
        ASSERT_TRUE(h.frame->OnCmdMsg(32771));
        h.Drain();
        if (method.empty()) {
            EXPECT_EQ(h.frame->MessageText(), Q("Idle")) << "command " << i;
            EXPECT_TRUE(h.editor.Calls().empty()) << "command " << i;
        } else {
            EXPECT_TRUE(h.WaitForMessage(QString::fromStdString(text))) << "command " << i;
            ASSERT_EQ(h.editor.CountOf(method), 1) << "command " << i;
            // The confirmation is the last call of the step, and its first two arguments are the
            // file and the line. The size is checked before they are indexed.
            const EcCall call = h.editor.Calls().back();
            ASSERT_GE(call.args.size(), 2u);
            EXPECT_EQ(call.args[0], testsupport::EcArg(std::string("C:\\src\\motor.c")));
            EXPECT_EQ(call.args[1], testsupport::EcArg(std::int32_t{42}));
        }
        ++step;
    }
}

TEST(MainFrameCommands, BreakpointAtLineOneOrBelowUsesLineOne) {
    FrameHarness h;
    h.SetState(Stopped, "motor.c", -5);
    // The counter is static and keeps what earlier tests in this process left. A value of 0 or
    // above 4 means that the next command sets a breakpoint; any other value is used up by further
    // commands, each moving it on by one.
    while (CMainFrame::BreakpointStep() != 0 && CMainFrame::BreakpointStep() <= 4) {  // to the "set" step
        ASSERT_TRUE(h.frame->OnCmdMsg(32771));
        h.Drain();
    }
    h.editor.ClearCalls();
    ASSERT_TRUE(h.frame->OnCmdMsg(32771));
    h.Drain();
    ASSERT_EQ(h.editor.CountOf("ConfirmAddBreakpoint"), 1);
    // The second argument is the line, raised from -5 to 1.
    EXPECT_EQ(h.editor.Calls().back(), (EcCall{"ConfirmAddBreakpoint", {std::string("motor.c"), 1, 1, 1}}));
}

TEST(MainFrameCommands, ClosingWhileRunningStopsDebuggingFirstAndAsksNothing) {
    FrameHarness h;
    h.frame->show();
    h.SetState(Running, "motor.c", 3);
    bool visibleWhenToldStopped = false;
    // Looks at the window at the very moment the editor is told about the stop. A check after
    // closing could not tell whether the window had been hidden before or after that.
    h.editor.SetHook("DebuggingStopped", [&] { visibleWhenToldStopped = h.frame->isVisible(); });
    bool closed = false;
    QObject::connect(h.frame, &CMainFrame::Closed, [&] { closed = true; });
    h.frame->close();
    // Waits for the Closed signal and not just for close() to return, because debugging is stopped
    // on the session thread before the window goes away.
    ASSERT_TRUE(apptest::ProcessEventsUntil([&] { return closed; }));
    EXPECT_FALSE(h.frame->isVisible());
    EXPECT_EQ(h.editor.CountOf("DebuggingStopped"), 1);
    EXPECT_TRUE(visibleWhenToldStopped);
    EXPECT_THAT(h.LogTexts(), ::testing::Contains("CDebugger::Stop"));
    EXPECT_TRUE(h.desktop.Boxes().empty());
    EXPECT_FALSE(h.frame->PollTimerActive());
}

// Closing while a connection attempt of the user's runs ends the attempt and the window: the user
// asked to go, so no "Connection to KESTRIX failed!" box holds the close up.
TEST(MainFrameCommands, ClosingDuringAPromptedConnectionAttemptClosesWithoutTheFailureBox) {
    test_support::UdpPeer silentKestrix;  // receives, never answers
    FrameHarness h;
    h.app.m_strNode = "127.0.0.1";
    h.app.m_strPort = std::to_string(silentKestrix.port());
    h.frame->show();
    h.Drain();
    ASSERT_TRUE(h.frame->OnCmdMsg(32781));  // Activate debug mode: an attempt with prompts
    ASSERT_TRUE(silentKestrix.Receive(std::chrono::seconds(10)).has_value());
    bool closed = false;
    QObject::connect(h.frame, &CMainFrame::Closed, [&] { closed = true; });
    h.frame->close();
    ASSERT_TRUE(apptest::ProcessEventsUntil([&] { return closed; }));
    EXPECT_THAT(h.desktop.BoxTexts(), ::testing::Not(::testing::Contains("Connection to KESTRIX failed!")));
    EXPECT_TRUE(h.desktop.Boxes().empty());
}

// While a Retry/Cancel box of a connection attempt stands, nothing is tried: the state pane says
// that Pontiva waits for the user's answer; once it is answered, what the link does.
TEST(MainFrameCommands, TheStatePaneSaysPontivaWaitsForTheAnswerWhileAConnectionPromptStands) {
    test_support::UdpPeer silentKestrix;  // receives, never answers
    FrameHarness h;
    h.link.SetWaits({std::chrono::milliseconds(300), std::chrono::milliseconds(60)});
    h.app.m_strNode = "127.0.0.1";
    h.app.m_strPort = std::to_string(silentKestrix.port());
    h.frame->show();
    h.Drain();
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    std::atomic<int> boxes{0};
    h.desktop.OnBox([&](const platform::RecordedBox& box) {
        if (box.buttons != platform::MessageButtons::RetryCancel) return;
        if (boxes++ == 0) answered.wait_for(test_support::kGenerousWait);
    });
    h.desktop.QueueAnswers({platform::MessageAnswer::Retry, platform::MessageAnswer::Cancel});
    ASSERT_TRUE(h.frame->OnCmdMsg(32781));
    EXPECT_TRUE(apptest::ProcessEventsUntil([&] { return boxes.load() == 1; }));
    EXPECT_TRUE(apptest::ProcessEventsUntil([&] { return h.frame->StateText() == "Waiting for your answer"; }))
        << h.frame->StateText().toStdString();
    answer.set_value();  // Retry; the next attempt fails too and is cancelled
    h.Drain();
    EXPECT_EQ(boxes.load(), 2);
    EXPECT_EQ(h.frame->StateText(), QStringLiteral("KESTRIX not responding - retrying"));
}

// The editor's bus name passing to another connection shows in the state pane until the editor
// Pontiva hears owns it again; the bus properties follow the session as before.
TEST(MainFrameCommands, TheStatePaneSaysWhenTheEditorHeardNoLongerOwnsItsName) {
    FrameHarness h;
    h.SetState(Stopped, "motor.c", 42);
    ASSERT_TRUE(apptest::ProcessEventsUntil([&] { return h.frame->Status().targetState == "Halted"; }));
    const QString before = h.frame->StateText();
    h.frame->EditorChanged(":1.5", ":1.9");
    EXPECT_TRUE(apptest::ProcessEventsUntil([&] { return h.frame->StateText() == "New editor not heard"; }));
    EXPECT_EQ(h.frame->Status().targetState, "Halted");
    h.frame->EditorChanged(":1.5", "");
    EXPECT_TRUE(apptest::ProcessEventsUntil([&] { return h.frame->StateText() == "Editor gone"; }));
    h.frame->EditorChanged(":1.5", ":1.5");
    EXPECT_TRUE(apptest::ProcessEventsUntil([&] { return h.frame->StateText() == before; }));
}

// Editor queries while the session thread is busy: identical ones merge, the bound's worth of
// different ones waits and is answered, the oldest beyond it are dropped and the log names each
// one as it goes.
TEST(MainFrameEvents, AFloodOfQueriesMergesAndDropsTheOldestWithALogLineEach) {
    FrameHarness h;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    h.frame->Session().Post([released] { released.wait(); });
    const int bound = static_cast<int>(editor::SessionThread::kMaxQueuedQueries);
    for (int i = 0; i < 5; ++i) h.editor.Fire(editor::DISPID_RequestA);
    for (int i = 0; i < bound; ++i) h.editor.Fire(editor::DISPID_TextRequestB, {"t" + std::to_string(i)});
    // The first query to go (RequestA, the oldest) is in the log before the session thread runs.
    const std::string dropped =
        "CMainFrame: editor event RequestA dropped: " + std::to_string(bound) + " queries were waiting for KESTRIX";
    EXPECT_THAT(h.LogTexts(), ::testing::Contains(dropped));
    release.set_value();
    h.Drain();
    EXPECT_EQ(h.editor.CountOf("ConfirmRequestA"), 0);
    EXPECT_EQ(h.editor.CountOf("ConfirmTextRequestB"), bound);
    // The five RequestA were one waiting query: each of them is named as it goes.
    const std::vector<std::string> texts = h.LogTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), dropped), 5);
    EXPECT_EQ(h.frame->Session().EventsDropped(), 5u);
    EXPECT_EQ(h.frame->Session().EventsMerged(), 4u);
    EXPECT_EQ(h.editor.Calls().back(), (EcCall{"ConfirmTextRequestB", {"t" + std::to_string(bound - 1), 1}}));
}

TEST(MainFrameCommands, WindowRepaintsAndItsMenusOpenWhileAConnectionAttemptRuns) {
    test_support::UdpPeer silentKestrix;  // receives, never answers
    FrameHarness h;
    h.app.m_strNode = "127.0.0.1";
    h.app.m_strPort = std::to_string(silentKestrix.port());
    h.frame->show();
    // Finishes the tasks from the setup first, so that tasksBefore stays a firm base for the
    // comparison further down.
    h.Drain();
    std::atomic<bool> attemptDone{false};
    const auto tasksBefore = h.frame->Session().TasksRun();
    ASSERT_TRUE(h.frame->OnCmdMsg(32781));  // Activate debug mode: KsxInit waits for an answer
    // A marker queued behind the attempt: as long as attemptDone is false, the session thread has
    // not left the attempt. It refers to a local variable, so the test waits for it before it
    // returns.
    h.frame->Session().Post([&] { attemptDone = true; });
    // Without a received packet the checks below could pass before the attempt had even begun.
    ASSERT_TRUE(silentKestrix.Receive(std::chrono::seconds(10)).has_value());  // the attempt is on its way
    const std::uint64_t paintsBefore = h.view->PaintCount();
    h.frame->AddLogLine("while connecting");
    h.view->viewport()->repaint();
    QMenu* fileMenu = h.frame->MenuPopup(0);
    fileMenu->popup(h.frame->mapToGlobal(QPoint(10, 10)));
    EXPECT_TRUE(apptest::ProcessEventsUntil([&] { return fileMenu->isVisible(); }));
    EXPECT_GT(h.view->PaintCount(), paintsBefore);
    // All of it happened while the session thread was still inside the attempt.
    EXPECT_FALSE(attemptDone.load());
    // The count has not moved since before the command, so neither the attempt nor the marker has
    // finished in the meantime.
    EXPECT_EQ(h.frame->Session().TasksRun(), tasksBefore);
    fileMenu->hide();
    // Ends the attempt now instead of waiting out its ten handshakes.
    ksx::InterruptWaits();
    EXPECT_TRUE(apptest::ProcessEventsUntil([&] { return attemptDone.load(); }));
    // Lifts the interrupt only after the attempt has ended, so that later connection attempts in
    // this process can wait normally again.
    ksx::ResumeWaits();
}

// ---- Log --------------------------------------------------------------------------------------

TEST(MainFrameLog, LinesAreNumberedFromOneAndTimeStampedByTheClock) {
    FrameHarness h;
    // Replaces the clock, which makes the stamps predictable and the lines comparable as whole
    // strings.
    h.frame->SetLocalTimeSource([] { return std::optional<std::tm>(FixedTime()); });
    h.frame->AddLogLine("CDebugger::Init: Modul: \"\"");
    h.frame->AddLogLine("  two  blanks  ");
    h.frame->AddLogLine("");
    // AddLogLine may be called from any thread. Joining before the next line fixes the order, so
    // this text surely gets number 4.
    std::thread other([&] { h.frame->AddLogLine("from another thread"); });
    other.join();
    // An empty optional means that no local time is available; the line is still numbered and
    // stored.
    h.frame->SetLocalTimeSource([] { return std::optional<std::tm>(); });
    h.frame->AddLogLine("no time");
    EXPECT_THAT(h.document->Lines(), ElementsAre("(1) 17.12.07 09:41:05   CDebugger::Init: Modul: \"\"",
                                                 "(2) 17.12.07 09:41:05     two  blanks  ", "(3) 17.12.07 09:41:05   ",
                                                 "(4) 17.12.07 09:41:05   from another thread",
                                                 "(5) Invalid DateTime"
                                                 "no time"));
    EXPECT_EQ(h.frame->m_nLogLines, 5);
}

// Numbering a line and storing it must be one step under concurrency. If a writer could be
// overtaken between the two, a line at index i would not begin with the number i + 1.
TEST(MainFrameLog, ManyWritersKeepNumbersAndOrderTogether) {
    FrameHarness h;
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < 500; ++i) h.frame->AddLogLine("writer " + std::to_string(w));
        });
    for (auto& writer : writers) writer.join();
    const std::vector<std::string> lines = h.document->Lines();
    ASSERT_EQ(lines.size(), 2000u);
    for (std::size_t i = 0; i < lines.size(); ++i)
        ASSERT_EQ(lines[i].rfind("(" + std::to_string(i + 1) + ") ", 0), 0u) << lines[i];
    // The view catches up on the GUI thread.
    EXPECT_TRUE(
        apptest::ProcessEventsUntil([&] { return h.view->m_nTotalHeight == 2001 * h.view->CharHeight() + 10; }));
}

// Builds the frame by hand because FrameHarness comes with a view. Locals are destroyed in reverse
// order, so the document, the editor and the desktop declared above outlive the frame that uses
// them.
TEST(MainFrameLog, WithoutAViewLinesAreDroppedUncounted) {
    platform::ScriptedDesktop desktop;
    testsupport::EcStandinInproc editor;
    testsupport::EcStandinRegistration registration(editor);
    CVevazIdezovDoc document;
    CMainFrame frame(desktop);
    ASSERT_TRUE(frame.LoadFrame(128));
    frame.AddLogLine("lost");
    EXPECT_EQ(frame.m_nLogLines, 0);
    frame.SetActiveView(new CVevazIdezovView(&document, &frame));
    frame.AddLogLine("kept");
    // The lost line used up no number, so the first line with a place to go is number 1.
    EXPECT_EQ(frame.m_nLogLines, 1);
    ASSERT_EQ(document.LineCount(), 1u);
    EXPECT_EQ(document.Lines()[0].rfind("(1) ", 0), 0u);
}

// The command for a new document empties nothing here: the 20 lines stay, and the next one is
// number 21.
TEST(MainFrameLog, NewKeepsEveryLineAndTheCountGoesOn) {
    FrameHarness h;
    for (int i = 0; i < 20; ++i) h.frame->AddLogLine("line " + std::to_string(i));
    const int extent = h.view->m_nTotalHeight;
    ASSERT_TRUE(h.frame->OnCmdMsg(57600));  // &New
    EXPECT_EQ(h.document->LineCount(), 20u);
    EXPECT_EQ(h.view->m_nTotalHeight, extent);  // recomputed from 100: the same
    h.frame->AddLogLine("after new");
    EXPECT_EQ(h.document->Lines().back().rfind("(21) ", 0), 0u);
}

// ---- View -------------------------------------------------------------------------------------

TEST(LogView, ExtentGrowsWithTheLinesFromTheFontsRealHeight) {
    FrameHarness h;
    const int height = h.view->CharHeight();
    ASSERT_GE(height, 12);  // a 12-pixel font, whatever face fontconfig gave for Tahoma
    EXPECT_EQ(h.view->m_nTotalWidth, 100);
    EXPECT_EQ(h.view->m_nTotalHeight, 100);
    for (int i = 0; i < 5; ++i) h.frame->AddLogLine("five");
    // The extent is one line more than the log holds, plus 10 pixels, and at least 100. With a
    // height of 12, five lines need 82 and stay at 100, while twenty need 262.
    EXPECT_EQ(h.view->m_nTotalHeight, std::max(100, 6 * height + 10));
    for (int i = 0; i < 15; ++i) h.frame->AddLogLine("twenty");
    EXPECT_EQ(h.view->m_nTotalHeight, std::max(100, 21 * height + 10));
    EXPECT_EQ(h.view->m_nTotalWidth, 100);
    // The initial update starts from 100 again and takes the lines into account.
    h.view->OnInitialUpdate();
    // No lower bound is needed here: with a height of at least 12, as asserted above, 21 lines
    // already exceed 100.
    EXPECT_EQ(h.view->m_nTotalHeight, 21 * height + 10);
}

TEST(LogView, NewestLineIsVisibleAfterEveryLineEvenWhenScrolledUp) {
    FrameHarness h;
    h.frame->show();
    apptest::ProcessPendingEvents();
    const int height = h.view->CharHeight();
    // Computes the newest line's top in viewport coordinates: the text starts 10 pixels down, each
    // older line takes one height, and the scroll position is taken off. Both edges must lie
    // inside the viewport, so a half-visible line does not count.
    auto newestVisible = [&] {
        const int top = 10 + static_cast<int>(h.document->LineCount() - 1) * height - h.view->ScrollPosition().y();
        return top >= 0 && top + height <= h.view->viewport()->height();
    };
    for (int i = 0; i < 60; ++i) {
        h.frame->AddLogLine("line " + std::to_string(i));
        ASSERT_TRUE(newestVisible()) << i;
    }
    QScrollBar* bar = h.view->verticalScrollBar();
    ASSERT_TRUE(apptest::WaitForScrollBar(*h.view));  // what the user sees: the bar at its end
    EXPECT_EQ(bar->value(), bar->maximum());
    bar->setValue(0);  // the user scrolls up to the oldest lines
    // Makes sure that scrolling up really hid the newest line; otherwise the jump back checked
    // next would prove nothing.
    EXPECT_FALSE(newestVisible());
    h.frame->AddLogLine("the next line");
    EXPECT_TRUE(newestVisible());
    EXPECT_EQ(bar->value(), bar->maximum());  // at once: the view jumped back to the end
    EXPECT_EQ(bar->maximum(), h.view->m_nTotalHeight - h.view->viewport()->height());
}

// Compares two ways of drawing the same log: the viewport's own paint, limited to the visible
// lines, and OnDraw over the full extent. Differences in offset, clipping or a forgotten line at
// an edge show up as different pixels.
TEST(LogView, PaintingOnlyTheVisibleLinesShowsWhatDrawingThemAllWouldShow) {
    FrameHarness h;
    h.frame->show();
    for (int i = 0; i < 400; ++i)
        h.frame->AddLogLine("line " + std::to_string(i) + (i % 3 ? " with some more text, Motör" : ""));
    apptest::ProcessPendingEvents();
    // Takes in the top, the end and positions between them that need not fall on a line boundary,
    // so lines cut by the upper edge are compared too.
    for (int position : {0, 1234, 2501, h.view->verticalScrollBar()->maximum()}) {
        h.view->verticalScrollBar()->setValue(position);
        apptest::ProcessPendingEvents();
        // The counter runs on over all paints, so only the difference belongs to the grab below.
        const std::uint64_t drawnBefore = h.view->LinesDrawn();
        const QImage shown = h.view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const std::uint64_t drawn = h.view->LinesDrawn() - drawnBefore;
        // A viewport holds its height divided by the line height in full lines, plus a cut one at
        // the top and the bottom. For 100 pixels and lines of 12 that is 8 + 2 = 10.
        EXPECT_LE(drawn, static_cast<std::uint64_t>(h.view->viewport()->height() / h.view->CharHeight() + 2));

        // Everything drawn into one tall picture, cut at the scroll position.
        const QPoint origin = h.view->ScrollPosition();
        QImage all(h.view->viewport()->width(), h.view->m_nTotalHeight, QImage::Format_RGB32);
        // A new QImage has undefined pixels, so the background must be filled in before drawing,
        // with the colour the viewport uses.
        all.fill(h.view->viewport()->palette().color(QPalette::Base));
        {
            // The inner block ends the painter before the image is copied from.
            QPainter painter(&all);
            // The rectangle is far wider than the picture and as tall as the whole log, so no line
            // is left out as invisible.
            h.view->OnDraw(painter, QRect(0, 0, 1 << 20, h.view->m_nTotalHeight));
        }
        // grab() delivers device pixels; dividing by the ratio gives the logical size in which the
        // tall picture was drawn.
        const QImage expected = all.copy(QRect(origin, shown.size() / shown.devicePixelRatio()));
        EXPECT_EQ(shown.scaled(expected.size()), expected) << "scrolled to " << position;
    }
}

// ---- About box --------------------------------------------------------------------------------

TEST(AboutBox, HasItsTextsAndOkCloses) {
    CAboutDlg dialog;
    EXPECT_EQ(dialog.windowTitle(), Q("About Pontiva"));
    EXPECT_EQ(dialog.VersionLabel()->text(), Q("Pontiva Version 7.2"));
    // Plain text keeps QLabel from guessing whether the version text is markup.
    EXPECT_EQ(dialog.VersionLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(dialog.OkButton()->text(), Q("OK"));
    EXPECT_TRUE(dialog.OkButton()->isDefault());
    EXPECT_FALSE(dialog.IconLabel()->pixmap().isNull());
    // Laid out in dialog units: 213 by 63, OK at (81, 42) sized 50 by 14.
    EXPECT_EQ(dialog.size(), dialog.MapDialogRect(0, 0, 213, 63).size());
    EXPECT_EQ(dialog.OkButton()->geometry(), dialog.MapDialogRect(81, 42, 50, 14));
    // Has to be set up before exec(), which blocks in its own event loop. The zero timer fires
    // once that loop runs and clicks OK; without it exec() would not return.
    QTimer::singleShot(0, dialog.OkButton(), &QPushButton::click);
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
}

// The icon comes from the SVG rendered at build time: every size is there and shows the picture
// of the 16 by 16 design (a red and a yellow packet on the railing, green banks, clear sky).
TEST(MainIcon, EverySizeIsCompiledInAndShowsThePicture) {
    const QIcon icon = MainIcon();
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size)));
        const QImage picture = MainIconPixmap(size).toImage();
        // Stops before any pixel is read, since the positions below are computed for exactly this
        // size.
        ASSERT_EQ(picture.size(), QSize(size, size));
        // Scales the cell's centre to the picture: column 3 is pixel 3 at size 16, pixel 5 at size
        // 24 (3.5 * 24 / 16 = 5.25) and pixel 56 at size 256. The centre keeps clear of cell
        // borders, where smoothing can mix colours at sizes that are no multiple of 16.
        const auto at = [&](double x, double y) {  // the middle of a cell of the 16 by 16 design
            return picture.pixelColor(static_cast<int>((x + 0.5) * size / 16), static_cast<int>((y + 0.5) * size / 16));
        };
        EXPECT_EQ(at(3, 3), QColor(0xff, 0, 0));
        EXPECT_EQ(at(12, 3), QColor(0xff, 0xff, 0));
        EXPECT_EQ(at(0, 10), QColor(0, 0xff, 0));
        // The sky is checked by its alpha alone, because the colour of a fully transparent pixel
        // cannot be seen.
        EXPECT_EQ(at(8, 0).alpha(), 0);
    }
    FrameHarness h;
    EXPECT_FALSE(h.frame->windowIcon().isNull());
}

}  // namespace
