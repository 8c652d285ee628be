/*
 * Registers a global GoogleTest environment during static initialisation, so linking this file in
 * is enough to get a QApplication and a temporary home before the first test. The path helpers
 * read that shared home, so they are usable only between SetUp and TearDown. The event helpers
 * then drive the application's loop from the test's own thread.
 */
#include "tests/app/qt_test_environment.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>

namespace apptest {

namespace {

QTemporaryDir* g_home = nullptr;

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // An existing platform choice wins, so a developer can run the tests on a real display.
        if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        g_home = new QTemporaryDir();
        ASSERT_TRUE(g_home->isValid());
        QDir(g_home->path()).mkpath(QStringLiteral("config"));
        QDir(g_home->path()).mkpath(QStringLiteral("data"));
        QDir(g_home->path()).mkpath(QStringLiteral("runtime"));
        // The XDG base directory rules require the runtime folder to be accessible to its owner
        // only.
        QFile::setPermissions(g_home->path() + QStringLiteral("/runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        ::setenv("XDG_CONFIG_HOME", qPrintable(ConfigHome()), 1);
        ::setenv("XDG_DATA_HOME", qPrintable(DataHome()), 1);
        ::setenv("XDG_RUNTIME_DIR", qPrintable(g_home->path() + QStringLiteral("/runtime")), 1);
        // QApplication keeps a reference to argc and uses argv for its whole life, so both must
        // outlive SetUp; hence the statics. The environment variables above have to be set before
        // it is constructed.
        static int argc = 1;
        static char name[] = "pontiva-test";
        static char* argv[] = {name, nullptr};
        application_ = new QApplication(argc, argv);
        // Tests close windows freely; without this, closing the last one would post a quit.
        application_->setQuitOnLastWindowClosed(false);
    }
    void TearDown() override {
        // The application goes first, while the folders it may still use exist.
        delete application_;
        application_ = nullptr;
        delete g_home;
        g_home = nullptr;
    }

private:
    QApplication* application_ = nullptr;
};

// GoogleTest takes ownership of the environment and deletes it.
[[maybe_unused]] ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

bool ProcessEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout.count());
    while (!done()) {
        // Asks once more, since the condition may have turned true after the loop's check. With a
        // zero timeout no events are processed.
        if (deadline.hasExpired()) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents();
        if (!done()) QThread::msleep(1);
    }
    return true;
}

void ProcessPendingEvents() {
    // Repeated passes let events posted by one pass's handlers run in a later one.
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

QString ConfigHome() { return g_home->path() + QStringLiteral("/config"); }
QString DataHome() { return g_home->path() + QStringLiteral("/data"); }

QString ArtifactDir() {
#ifdef PONTIVA_ARTIFACT_DIR
    const QString dir = QStringLiteral(PONTIVA_ARTIFACT_DIR);
#else
    const QString dir = QDir::currentPath() + QStringLiteral("/artifacts");
#endif
    QDir().mkpath(dir);
    return dir;
}

bool HaveSessionBus() { return QDBusConnection::sessionBus().isConnected(); }

}  // namespace apptest
