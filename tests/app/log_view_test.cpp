// The log view as a reader uses it: selection with the mouse and the keyboard, copy, find, save,
// long lines, the bound of the store, and repaints merged to one per frame. Real widgets offscreen.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "tests/app/app_test_support.h"
#include "tests/app/qt_test_environment.h"

namespace {

using apptest::FrameHarness;
using Pos = CVevazIdezovView::TextPosition;

QString Q(const std::string& utf8) { return QString::fromUtf8(utf8.c_str()); }

// A shown frame with `count` lines; the view keeps the keyboard focus.
struct ShownLog {
    explicit ShownLog(int count, const std::string& text = "line") {
        for (int i = 0; i < count; ++i) h.frame->AddLogLine(text + " " + std::to_string(i));
        h.frame->ShowWindow(5);
        h.view->setFocus();
        apptest::ProcessPendingEvents();
    }
    std::vector<std::string> Lines() const { return h.document->Lines(); }
    std::uint64_t First() const { return h.document->Numbers().first; }
    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(h.view, &press);
    }
    // Sends a key through the view's shortcuts (as the user's key press would reach them).
    void Shortcut(const QKeySequence& keys) {
        for (QAction* action : h.view->LogActions())
            if (action->shortcut() == keys) {
                action->trigger();
                return;
            }
        ADD_FAILURE() << "no action for " << keys.toString().toStdString();
    }
    void Mouse(QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, h.view->viewport()->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(h.view->viewport(), &event);
    }
    // The viewport point of row `row` (0 the oldest held line), `x` pixels into the text.
    QPoint RowPoint(std::size_t row, int x) const {
        const int height = h.view->CharHeight();
        return QPoint(10 + x, 10 + static_cast<int>(row) * height + height / 2) - h.view->ScrollPosition();
    }
    FrameHarness h;
};

TEST(LogViewReading, DraggingTheMouseSelectsWholeAndPartialLines) {
    ShownLog log(8);
    const std::vector<std::string> lines = log.Lines();
    log.h.view->verticalScrollBar()->setValue(0);
    log.Mouse(QEvent::MouseButtonPress, log.RowPoint(1, -5), Qt::LeftButton);
    log.Mouse(QEvent::MouseMove, log.RowPoint(3, 30), Qt::LeftButton);
    log.Mouse(QEvent::MouseButtonRelease, log.RowPoint(3, 30), Qt::NoButton);
    const QStringList parts = log.h.view->SelectedText().split(u'\n');
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[0], Q(lines[1]));
    EXPECT_EQ(parts[1], Q(lines[2]));
    EXPECT_FALSE(parts[2].isEmpty());
    EXPECT_TRUE(Q(lines[3]).startsWith(parts[2]));
    EXPECT_LT(parts[2].size(), Q(lines[3]).size());
}

TEST(LogViewReading, KeyboardSelectsAndCtrlCCopiesTheSelection) {
    ShownLog log(30);
    const std::vector<std::string> lines = log.Lines();
    log.Key(Qt::Key_Home, Qt::ControlModifier);
    log.Key(Qt::Key_Down, Qt::ShiftModifier);
    log.Key(Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(log.h.view->SelectedText(), Q(lines[0] + "\n" + lines[1]));
    EXPECT_EQ(log.h.view->ScrollPosition().y(), 0);  // the caret was kept in view
    log.Shortcut(QKeySequence::Copy);
    EXPECT_EQ(QApplication::clipboard()->text(), Q(lines[0] + "\n" + lines[1]));

    // Shift+Left takes one character back; a move without Shift ends the selection.
    log.Key(Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(log.h.view->SelectedText(), Q(lines[0] + "\n" + lines[1].substr(0, lines[1].size() - 1)));
    log.Key(Qt::Key_Right);
    EXPECT_FALSE(log.h.view->HasSelection());
    // Ctrl+End goes to the newest line, and the view follows.
    log.Key(Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(log.h.view->Caret().line, log.First() + 29);
    QScrollBar* bar = log.h.view->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST(LogViewReading, SelectAllAndCopyAllTakeEveryLineHeld) {
    ShownLog log(12, "Motör läuft");
    QStringList expected;
    for (const std::string& line : log.Lines()) expected << Q(line);
    log.Shortcut(QKeySequence::SelectAll);
    EXPECT_EQ(log.h.view->SelectedText(), expected.join(u'\n'));
    QApplication::clipboard()->clear();
    for (QAction* action : log.h.view->LogActions())
        if (action->text() == QStringLiteral("Copy all")) action->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), expected.join(u'\n'));
}

TEST(LogViewReading, TheContextMenuOffersTheReadersCommands) {
    ShownLog log(1);
    QStringList texts;
    for (QAction* action : log.h.view->LogActions()) texts << action->text();
    EXPECT_EQ(texts, (QStringList{"Copy", "Copy all", "Select all", "Find...", "Find next", "Find previous",
                                  "Save log as..."}));
}

// Find goes forward and backward from the caret, round the ends, without regard to the case of
// A-Z; each match is selected and scrolled into view.
TEST(LogViewReading, FindWalksTheMatchesBothWaysAndGoesRound) {
    FrameHarness h;
    for (int i = 0; i < 200; ++i)
        h.frame->AddLogLine(i % 50 == 7 ? "CDebugger::Break Motör " + std::to_string(i)
                                        : "filler " + std::to_string(i));
    h.frame->ShowWindow(5);
    apptest::ProcessPendingEvents();
    const std::uint64_t first = h.document->Numbers().first;
    CVevazIdezovView& view = *h.view;
    view.Select({first, 0}, {first, 0});
    std::vector<std::uint64_t> found;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(view.Find(QStringLiteral("debugger::BREAK motör")));
        found.push_back(view.Caret().line - first);
        EXPECT_EQ(view.SelectedText(), Q("Debugger::Break Motör"));
    }
    EXPECT_EQ(found, (std::vector<std::uint64_t>{7, 57, 107, 157, 7}));
    // The match is in view.
    const int top = 10 + 7 * view.CharHeight() - view.ScrollPosition().y();
    EXPECT_GE(top, 0);
    EXPECT_LE(top + view.CharHeight(), view.viewport()->height());

    found.clear();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(view.Find(QStringLiteral("break"), false));
        found.push_back(view.Caret().line - first);
    }
    EXPECT_EQ(found, (std::vector<std::uint64_t>{157, 107, 57}));
    EXPECT_FALSE(view.Find(QStringLiteral("KsxAttach")));
    EXPECT_FALSE(view.Find(QString()));
}

TEST(LogViewReading, CtrlFOpensTheFindBarAndEnterAndF3FindFromIt) {
    ShownLog log(40);
    log.Shortcut(QKeySequence::Find);
    ASSERT_TRUE(log.h.view->FindBar()->isVisible());
    log.h.view->FindField()->setText(QStringLiteral("line 3"));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(log.h.view->FindField(), &enter);
    EXPECT_EQ(log.h.view->SelectedText(), QStringLiteral("line 3"));
    const std::uint64_t firstMatch = log.h.view->Caret().line;
    log.Shortcut(QKeySequence(Qt::Key_F3));
    EXPECT_EQ(log.h.view->Caret().line, firstMatch + 27);  // "line 30"
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(log.h.view->FindField(), &escape);
    EXPECT_FALSE(log.h.view->FindBar()->isVisible());
}

TEST(LogViewReading, SaveWritesEveryLineHeldAndSaysWhyWhenItCannot) {
    ShownLog log(25, "Motör");
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/pontiva.log");
    QString error;
    ASSERT_TRUE(log.h.view->SaveLog(path, &error)) << error.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    std::string expected;
    for (const std::string& line : log.Lines()) expected += line + "\n";
    EXPECT_EQ(file.readAll().toStdString(), expected);

    EXPECT_FALSE(log.h.view->SaveLog(dir.path() + QStringLiteral("/missing/pontiva.log"), &error));
    EXPECT_FALSE(error.isEmpty());
}

// A full disk (here: a file-size limit) while the log is saved: the save fails with its reason,
// and neither the chosen file nor a temporary one is left behind.
TEST(LogViewReading, SaveOnAFullDiskFailsAndLeavesNoFile) {
    ShownLog log(2000, "a line long enough to fill a few kilobytes of the saved log");
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/pontiva.log");
    QString error;
    bool saved = true;
    {
        apptest::FileSizeLimit fullDisk(16 * 1024);
        saved = log.h.view->SaveLog(path, &error);
    }
    EXPECT_FALSE(saved);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(apptest::FilesIn(dir.path()).empty());
    // With room again it is saved whole.
    ASSERT_TRUE(log.h.view->SaveLog(path, &error)) << error.toStdString();
    EXPECT_EQ(apptest::FilesIn(dir.path()), std::vector<std::string>{"pontiva.log"});
}

// A prompt's text keeps its line break in the log: the view shows it as a mark of the same length
// (no character lost, the columns of copy and find unchanged), copy and save keep the break.
TEST(LogViewReading, APromptsLineBreakIsShownWhereCopyAndSaveKeepIt) {
    ShownLog log(0);
    log.h.frame->AddLogLine("Error Initializing KESTRIX! (-1)\n(KESTRIX does not answer)");
    apptest::ProcessPendingEvents();
    const std::uint64_t number = log.h.document->Numbers().end - 1;
    const QString stored = Q(log.Lines().back());
    const QString shown = log.h.view->ShownLine(number);
    ASSERT_EQ(shown.size(), stored.size());
    EXPECT_TRUE(shown.endsWith(QStringLiteral("(-1)") + QChar(CVevazIdezovView::kLineBreakMark) +
                               QStringLiteral("(KESTRIX does not answer)")))
        << shown.toStdString();
    QString unmarked = shown;
    unmarked.replace(QChar(CVevazIdezovView::kLineBreakMark), QChar(u'\n'));
    EXPECT_EQ(unmarked, stored);
    log.h.view->SelectAll();
    EXPECT_EQ(log.h.view->SelectedText(), stored);
    QTemporaryDir dir;
    ASSERT_TRUE(log.h.view->SaveLog(dir.path() + QStringLiteral("/pontiva.log")));
    QFile file(dir.path() + QStringLiteral("/pontiva.log"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), stored + QChar(u'\n'));
}

// The keys the context menu shows are the keys that work: each command with a key shows it in the
// menu, and pressing Ctrl+Shift+S (as the keyboard delivers it, through the shortcut map) asks
// where to save the log.
TEST(LogViewReading, TheContextMenuShowsTheKeysAndCtrlShiftSAsksWhereToSave) {
    ShownLog log(3);
    for (QAction* action : log.h.view->LogActions()) {
        if (action->text() == QStringLiteral("Copy all")) continue;  // no key
        EXPECT_FALSE(action->shortcut().isEmpty()) << action->text().toStdString();
        EXPECT_TRUE(action->isShortcutVisibleInContextMenu()) << action->text().toStdString();
    }
    QAction* save = log.h.view->LogActions().back();
    ASSERT_EQ(save->text(), QStringLiteral("Save log as..."));
    EXPECT_EQ(save->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    log.h.frame->activateWindow();
    log.h.view->setFocus();
    apptest::ProcessPendingEvents();
    QString asked;
    QTimer::singleShot(0, [&] {
        apptest::ProcessEventsUntil([] { return QApplication::activeModalWidget() != nullptr; });
        if (QWidget* dialog = QApplication::activeModalWidget()) {
            asked = dialog->windowTitle();
            dialog->close();
        }
    });
    QTest::keyClick(log.h.view, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(asked, QStringLiteral("Save log as"));
}

TEST(LogViewReading, ALineWiderThanTheWindowCanBeScrolledToItsEnd) {
    ShownLog log(3);
    const std::string wide = "CDebugger::GetValue " + std::string(400, 'W') + " end";
    log.h.frame->AddLogLine(wide);
    apptest::ProcessPendingEvents();
    log.h.view->viewport()->repaint();
    QScrollBar* bar = log.h.view->horizontalScrollBar();
    EXPECT_GT(log.h.view->m_nTotalWidth, log.h.view->viewport()->width());
    EXPECT_GT(bar->maximum(), 0);
    // End on that line brings its end into view.
    log.Key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(bar->value(), bar->maximum());
}

// The store keeps the newest lines up to its limit; the numbering goes on, and the view shows
// what is kept.
TEST(LogViewReading, TheLogKeepsTheNewestLinesAndTheNumberingGoesOn) {
    FrameHarness h;
    EXPECT_EQ(h.document->LineLimit(), 100000u);
    h.document->SetLineLimit(50);
    for (int i = 0; i < 120; ++i) h.frame->AddLogLine("line " + std::to_string(i));
    const std::vector<std::string> lines = h.document->Lines();
    ASSERT_EQ(lines.size(), 50u);
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].rfind("(" + std::to_string(71 + i) + ") ", 0), 0u) << lines[i];
    EXPECT_EQ(h.document->Numbers().first, 70u);
    EXPECT_EQ(h.document->Numbers().end, 120u);
    EXPECT_EQ(h.view->m_nTotalHeight, std::max(100, 51 * h.view->CharHeight() + 10));
    EXPECT_EQ(h.frame->m_nLogLines, 120);
}

// Lines arriving one per event-loop turn cost at most one repaint per frame (16 ms).
TEST(LogViewReading, RepaintsAreMergedToOnePerFrame) {
    ShownLog log(50);  // the scroll bar is there already: no resize in between
    const std::uint64_t before = log.h.view->PaintCount();
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 200; ++i) {
        log.h.frame->AddLogLine("burst " + std::to_string(i));
        QCoreApplication::processEvents();
    }
    // The frame's repaint and scroll bar come after the burst.
    ASSERT_TRUE(apptest::ProcessEventsUntil([&] { return log.h.view->PaintCount() > before; }));
    ASSERT_TRUE(apptest::WaitForScrollBar(*log.h.view));
    apptest::ProcessPendingEvents();
    const qint64 elapsed = clock.elapsed();
    const std::uint64_t paints = log.h.view->PaintCount() - before;
    // A few more for the window's own updates; unmerged it would be 200.
    EXPECT_LE(paints, static_cast<std::uint64_t>(elapsed / 16 + 8)) << elapsed << " ms";
    EXPECT_GE(paints, 1u);
    const QScrollBar* bar = log.h.view->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());
}

// A burst of lines moves the view to its end at once, but its scroll bar only once per frame; the
// bar catches up with the frame.
TEST(LogViewReading, ABurstOfLinesUpdatesTheScrollBarOncePerFrame) {
    ShownLog log(50);
    ASSERT_TRUE(apptest::WaitForScrollBar(*log.h.view));
    QScrollBar* bar = log.h.view->verticalScrollBar();
    int rangeChanges = 0;
    QObject::connect(bar, &QScrollBar::rangeChanged, [&] { ++rangeChanges; });
    QElapsedTimer clock;
    clock.start();
    const int height = log.h.view->CharHeight();
    for (int i = 0; i < 500; ++i) {
        log.h.frame->AddLogLine("burst " + std::to_string(i));
        const int top =
            10 + static_cast<int>(log.h.document->LineCount() - 1) * height - log.h.view->ScrollPosition().y();
        ASSERT_LE(top + height, log.h.view->viewport()->height()) << i;  // the newest line is in view
    }
    const qint64 elapsed = clock.elapsed();
    EXPECT_LE(rangeChanges, elapsed / 16 + 2) << elapsed << " ms";
    ASSERT_TRUE(apptest::WaitForScrollBar(*log.h.view));
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(bar->maximum(), log.h.view->m_nTotalHeight - log.h.view->viewport()->height());
    // The user scrolls up; the next line brings view and bar back to the end at once.
    bar->setValue(0);
    EXPECT_EQ(log.h.view->ScrollPosition().y(), 0);
    log.h.frame->AddLogLine("after the burst");
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(bar->maximum(), log.h.view->m_nTotalHeight - log.h.view->viewport()->height());
}

// A repaint shapes only the lines that were not in view before.
TEST(LogViewReading, LinesInViewAreShapedOnce) {
    ShownLog log(200);
    log.h.view->viewport()->repaint();
    const std::uint64_t shaped = log.h.view->LinesShaped();
    log.h.view->viewport()->repaint();
    EXPECT_EQ(log.h.view->LinesShaped(), shaped);
    log.h.frame->AddLogLine("one more");
    log.h.view->viewport()->repaint();
    EXPECT_EQ(log.h.view->LinesShaped(), shaped + 1);
}

}  // namespace
