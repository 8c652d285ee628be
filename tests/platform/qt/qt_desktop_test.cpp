// The Qt desktop services: boxes asked for on any thread appear on the GUI thread and answer the
// caller; Shutdown frees callers; the wait cursor follows the calls in order.
#include "platform/qt/qt_desktop.h"

#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include "tests/app/qt_test_environment.h"
#include "tests/support/wait_until.h"

namespace {

using platform::MessageAnswer;
using platform::MessageButtons;
using platform::MessageIcon;

// The values are copied out inside the hook, so a test can still check them after the box has been
// answered and the call has returned.
struct SeenBox {
    QString text;
    QString caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    bool onGuiThread = false;
};

// Records each box and clicks `click` in it once it is on screen.
void AnswerBoxes(platform::QtDesktopServices& desktop, QMessageBox::StandardButton click, std::vector<SeenBox>& seen) {
    // The hook holds `seen` by reference, so the vector must be alive whenever a box opens;
    // `click` is copied because this function returns long before the hook runs.
    desktop.SetBoxHook([&seen, click](QMessageBox& box) {
        SeenBox s;
        s.text = box.text();
        s.caption = box.windowTitle();
        s.icon = box.icon();
        s.buttons = box.standardButtons();
        // A box without a default button returns a null pointer here, which is recorded as
        // NoButton.
        s.defaultButton = box.defaultButton() ? box.standardButton(box.defaultButton()) : QMessageBox::NoButton;
        s.onGuiThread = QThread::currentThread() == qApp->thread();
        seen.push_back(s);
        // The zero timer puts the click off until an event loop runs again, after the hook has
        // returned. Passing the box as context cancels the click if the box is destroyed first.
        // `click` must be one of the box's own buttons, since the pointer is used unchecked.
        QTimer::singleShot(0, &box, [&box, click] { box.button(click)->click(); });
    });
}

// The first two fields are what the caller asks for, `click` is what the user does, and the rest
// is what must be shown and returned.
struct BoxCase {
    MessageIcon icon;
    MessageButtons buttons;
    QMessageBox::StandardButton click;
    QMessageBox::Icon shownIcon;
    QMessageBox::StandardButtons shownButtons;
    QMessageBox::StandardButton shownDefault;
    MessageAnswer answer;
};

class QtDesktopBoxTest : public ::testing::TestWithParam<BoxCase> {};

TEST_P(QtDesktopBoxTest, BoxFromAnotherThreadIsShownOnTheGuiThreadAndAnswersTheCaller) {
    const BoxCase& c = GetParam();
    platform::QtDesktopServices desktop("Pontiva");
    std::vector<SeenBox> seen;
    AnswerBoxes(desktop, c.click, seen);

    // The async policy forces a second thread. With the default policy the call could be deferred,
    // wait_for would then never report ready, and the loop below would run into its time limit.
    auto answer = std::async(std::launch::async, [&] {
        return desktop.MessageBox("Connection to KESTRIX failed!\nMotör", "Pontiva", c.icon, c.buttons);
    });
    // The GUI thread keeps running its loop while the caller waits.
    ASSERT_TRUE(apptest::ProcessEventsUntil(
        [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    // The future is already ready here, so get() does not block the GUI thread.
    EXPECT_EQ(answer.get(), c.answer);
    ASSERT_EQ(seen.size(), 1u);
    // The line break and the non-ASCII letter must both survive, which shows that the text is
    // taken as UTF-8.
    EXPECT_EQ(seen[0].text, QString::fromUtf8("Connection to KESTRIX failed!\nMotör"));
    EXPECT_EQ(seen[0].caption, QStringLiteral("Pontiva"));
    EXPECT_EQ(seen[0].icon, c.shownIcon);
    EXPECT_EQ(seen[0].buttons, c.shownButtons);
    EXPECT_EQ(seen[0].defaultButton, c.shownDefault);
    EXPECT_TRUE(seen[0].onGuiThread);
    EXPECT_EQ(desktop.PendingBoxes(), 0);
}

TEST_P(QtDesktopBoxTest, BoxOnTheGuiThreadIsShownDirectly) {
    const BoxCase& c = GetParam();
    platform::QtDesktopServices desktop("Pontiva");
    std::vector<SeenBox> seen;
    AnswerBoxes(desktop, c.click, seen);
    // No events are processed by the test itself: the click comes from a timer, so the call has to
    // run an event loop of its own or it would not return.
    EXPECT_EQ(desktop.MessageBox("Notice", "Notification", c.icon, c.buttons), c.answer);
    ASSERT_EQ(seen.size(), 1u);
    // The caption comes from the argument, not from the name given to the constructor.
    EXPECT_EQ(seen[0].caption, QStringLiteral("Notification"));
    EXPECT_EQ(seen[0].icon, c.shownIcon);
}

// The two RetryCancel rows differ only in the click: Retry stays the default button in both, and
// the answer follows the button that was pressed.
INSTANTIATE_TEST_SUITE_P(
    Boxes, QtDesktopBoxTest,
    ::testing::Values(BoxCase{MessageIcon::Warning, MessageButtons::RetryCancel, QMessageBox::Retry,
                              QMessageBox::Warning, QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Retry,
                              MessageAnswer::Retry},
                      BoxCase{MessageIcon::Warning, MessageButtons::RetryCancel, QMessageBox::Cancel,
                              QMessageBox::Warning, QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Retry,
                              MessageAnswer::Cancel},
                      BoxCase{MessageIcon::Information, MessageButtons::Ok, QMessageBox::Ok, QMessageBox::Information,
                              QMessageBox::Ok, QMessageBox::Ok, MessageAnswer::Ok},
                      BoxCase{MessageIcon::Error, MessageButtons::Ok, QMessageBox::Ok, QMessageBox::Critical,
                              QMessageBox::Ok, QMessageBox::Ok, MessageAnswer::Ok}));

TEST(QtDesktopServices, ShutdownAnswersWaitingAndShownBoxesAndEveryLaterOne) {
    auto desktop = std::make_unique<platform::QtDesktopServices>("Pontiva");
    std::future<MessageAnswer> second;
    // The first box gets on screen and stays there; while it is up, a second one is asked for
    // (it waits to be shown), then the window goes away.
    desktop->SetBoxHook([&](QMessageBox&) {
        QTimer::singleShot(0, [&] {
            second = std::async(std::launch::async, [&] {
                return desktop->MessageBox("second", "Pontiva", MessageIcon::Information, MessageButtons::Ok);
            });
            // No events while it waits: the second box must not get shown.
            test_support::WaitUntil([&] { return desktop->PendingBoxes() >= 2; });
            desktop->Shutdown();
        });
    });
    auto first = std::async(std::launch::async, [&] {
        return desktop->MessageBox("first", "Pontiva", MessageIcon::Warning, MessageButtons::RetryCancel);
    });
    ASSERT_TRUE(apptest::ProcessEventsUntil([&] {
        return first.wait_for(std::chrono::seconds(0)) == std::future_status::ready && second.valid() &&
               second.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    EXPECT_EQ(first.get(), MessageAnswer::Cancel);
    EXPECT_EQ(second.get(), MessageAnswer::Ok);
    EXPECT_EQ(desktop->MessageBox("late", "Pontiva", MessageIcon::Warning, MessageButtons::RetryCancel),
              MessageAnswer::Cancel);
    EXPECT_EQ(desktop->PendingBoxes(), 0);
}

TEST(QtDesktopServices, WaitCursorIsSetOnTheGuiThreadInCallOrder) {
    platform::QtDesktopServices desktop("Pontiva");
    // The override cursor belongs to the whole application, so one left behind by another test
    // would spoil the checks below.
    ASSERT_EQ(QGuiApplication::overrideCursor(), nullptr);
    std::thread worker([&] {
        // The return value is the cursor set before, known at once on the calling thread although
        // the GUI thread has not applied anything yet.
        EXPECT_EQ(desktop.SetCursor(platform::Cursor::Wait), platform::Cursor::Arrow);
        EXPECT_EQ(desktop.SetCursor(platform::Cursor::Wait), platform::Cursor::Wait);
    });
    // The GUI thread is blocked in join() while the worker calls SetCursor, so SetCursor must not
    // wait for it.
    worker.join();
    apptest::ProcessPendingEvents();
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // Back to the arrow, then a wait and an arrow again before the loop runs: the end state counts.
    EXPECT_EQ(desktop.SetCursor(platform::Cursor::Arrow), platform::Cursor::Wait);
    // Qt stacks override cursors and each restore takes off one. Wait was asked for twice in a row
    // above, so a second push for it would leave a cursor behind and the final null check would
    // fail.
    desktop.SetCursor(platform::Cursor::Wait);
    desktop.SetCursor(platform::Cursor::Arrow);
    apptest::ProcessPendingEvents();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

}  // namespace
