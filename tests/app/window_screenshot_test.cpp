// The window on a real X server (CTest runs this under xvfb-run): one screenshot per state of the
// session in the artifacts folder, and every status-bar pane inside the window with its whole
// text readable. Skipped on a platform that is not X11.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QStatusBar>

#include "sim/kestrix_sim.h"
#include "tests/app/app_test_support.h"
#include "tests/app/qt_test_environment.h"
#include "tests/support/udp_peer.h"

namespace {

using apptest::FrameHarness;

// Every pane lies inside the status bar (and so inside the window) and is wide enough for its text.
void ExpectPanesWhole(CMainFrame& frame, const QString& state) {
    QStatusBar* bar = frame.StatusBar();
    ASSERT_NE(bar, nullptr);
    const QRect inside = bar->rect();
    for (QLabel* pane : bar->findChildren<QLabel*>()) {
        if (!pane->isVisible()) continue;
        const QRect at(pane->mapTo(bar, QPoint(0, 0)), pane->size());
        EXPECT_TRUE(inside.contains(at)) << state.toStdString() << ": pane \"" << pane->text().toStdString()
                                         << "\" reaches outside the status bar";
        EXPECT_LE(pane->fontMetrics().horizontalAdvance(pane->text()), pane->contentsRect().width())
            << state.toStdString() << ": pane \"" << pane->text().toStdString() << "\" is cut";
    }
    EXPECT_LE(bar->mapTo(&frame, QPoint(bar->width(), 0)).x(), frame.width());
    // The last pane keeps a margin from the window's right edge.
    int right = 0;
    for (QLabel* pane : bar->findChildren<QLabel*>())
        if (pane->isVisible()) right = std::max(right, pane->mapTo(bar, QPoint(pane->width(), 0)).x());
    EXPECT_LE(right + 2, bar->width()) << state.toStdString() << ": the last pane touches the right edge";
}

void Shoot(CMainFrame& frame, const QString& name) {
    apptest::ProcessPendingEvents();
    frame.repaint();
    const QPixmap shot = frame.screen()->grabWindow(frame.winId());
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(apptest::ArtifactDir() + QStringLiteral("/window-%1.png").arg(name)));
    ExpectPanesWhole(frame, name);
}

TEST(WindowOnX, EachStateIsShownWholeAndReadable) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server (xvfb-run)";
    FrameHarness h;
    h.link.SetWaits({std::chrono::milliseconds(300), std::chrono::milliseconds(400)});
    for (int i = 0; i < 30; ++i) h.frame->AddLogLine("CDebugger::Init: Modul: \"\" " + std::to_string(i));
    h.frame->ShowWindow(5);
    Shoot(*h.frame, QStringLiteral("0-not-connected"));

    test_support::UdpPeer silent;
    h.app.m_strNode = "127.0.0.1";
    h.app.m_strPort = std::to_string(silent.port());
    h.frame->Session().Post([&h] { h.frame->m_client.Init("", 1); });
    ASSERT_TRUE(apptest::ProcessEventsUntil([&] { return h.frame->Status().linkState == "Connecting"; }));
    Shoot(*h.frame, QStringLiteral("1-connecting"));
    ASSERT_TRUE(apptest::ProcessEventsUntil([&] { return h.frame->Status().linkState == "NotResponding"; }));
    Shoot(*h.frame, QStringLiteral("2-not-responding"));
    h.Drain();

    sim::KestrixSim kestrix;
    ASSERT_TRUE(kestrix.Start());
    h.app.m_strPort = std::to_string(kestrix.port());
    h.frame->Session().Post([&h] { h.frame->m_client.Init("", 1); });
    h.Drain();
    h.SetState(Running);
    ASSERT_TRUE(
        apptest::ProcessEventsUntil([&] { return h.frame->StateText() == QStringLiteral("Connected - running"); }));
    Shoot(*h.frame, QStringLiteral("3-running"));
    h.SetState(Stopped, "motor.c", 55);
    ASSERT_TRUE(
        apptest::ProcessEventsUntil([&] { return h.frame->StateText() == QStringLiteral("Halted at motor.c:55"); }));
    Shoot(*h.frame, QStringLiteral("4-halted"));
    h.frame->Session().Post([&h] { h.frame->m_client.StopDebugging(); });
    ASSERT_TRUE(
        apptest::ProcessEventsUntil([&] { return h.frame->StateText() == QStringLiteral("Debugging stopped"); }));
    Shoot(*h.frame, QStringLiteral("5-debugging-stopped"));
}

}  // namespace
