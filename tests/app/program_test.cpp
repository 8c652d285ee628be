// The real pontiva program as a child process, with the stand-in editor program on the session
// bus and the simulator: it claims io.pontiva.Pontiva, its log and commands are reachable over the
// bus, and SIGTERM ends it in order (StopDebugging first) with status 0.
#include <algorithm>
#include <csignal>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>

#include "app/pontiva_bus.h"
#include "link/wire.h"
#include "sim/kestrix_sim.h"
#include "tests/app/qt_test_environment.h"
#include "tests/support/sim_datagrams.h"
#include "tests/support/udp_peer.h"
#include "tests/support/wait_until.h"

namespace {

using test_support::WaitUntil;
using ::testing::Contains;
using ::testing::HasSubstr;

// Reads a child's standard output line by line.
class ChildOutput {
public:
    explicit ChildOutput(QProcess& process) : process_(process) {}
    // Waits until a line equal to `line` has been printed.
    bool WaitForLine(const QString& line, int timeoutMs = 20000) {
        QDeadlineTimer deadline(timeoutMs);
        while (!lines_.contains(line)) {
            if (deadline.hasExpired() || process_.state() == QProcess::NotRunning) return false;
            process_.waitForReadyRead(50);
            while (process_.canReadLine()) lines_ << QString::fromUtf8(process_.readLine()).trimmed();
        }
        return true;
    }
    const QStringList& Lines() const { return lines_; }

private:
    QProcess& process_;
    QStringList lines_;
};

QDBusMessage CallPontiva(const QString& method, const QVariantList& args = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(
        QLatin1String(kPontivaBusName), QLatin1String(kPontivaObjectPath), QLatin1String(kPontivaInterface), method);
    message.setArguments(args);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, 10000);
}

// Starts the stand-in editor (staying after its input ends); true once it owns the editor's bus name.
bool StartStandinEditor(QProcess& editor) {
    editor.setProgram(QStringLiteral(EC_STANDIN_PROGRAM));
    editor.setArguments({QStringLiteral("--stay")});
    editor.start();
    if (!editor.waitForStarted()) return false;
    QDBusConnectionInterface* daemon = QDBusConnection::sessionBus().interface();
    return WaitUntil([&] { return daemon->isServiceRegistered(QStringLiteral("io.pontiva.EcDebug")).value(); });
}

// Starts pontiva offscreen, its profile and data in `home`; true once it runs.
bool StartPontiva(QProcess& pontiva, const QTemporaryDir& home, const QStringList& arguments) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
    pontiva.setProcessEnvironment(environment);
    pontiva.setProgram(QStringLiteral(PONTIVA_PROGRAM));
    pontiva.setArguments(arguments);
    pontiva.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    pontiva.start();
    return pontiva.waitForStarted();
}

TEST(PontivaProgram, ServesItsBusNameAndEndsInOrderOnSigterm) {
    if (!apptest::HaveSessionBus()) GTEST_SKIP() << "no session bus (run the tests under dbus-run-session)";
    QDBusConnectionInterface* daemon = QDBusConnection::sessionBus().interface();
    ASSERT_FALSE(daemon->isServiceRegistered(QLatin1String(kPontivaBusName)).value());

    sim::KestrixSim kestrix;
    ASSERT_TRUE(kestrix.Start());

    QProcess editor;
    ASSERT_TRUE(StartStandinEditor(editor));
    ChildOutput editorOutput(editor);

    QTemporaryDir home;
    QProcess pontiva;
    ASSERT_TRUE(StartPontiva(
        pontiva, home,
        {QStringLiteral("-ksxd"), QStringLiteral("-ksxn127.0.0.1"), QStringLiteral("-ksxp%1").arg(kestrix.port())}));

    // Up, connected to KESTRIX through the editor's Init.
    ASSERT_TRUE(WaitUntil([&] { return daemon->isServiceRegistered(QLatin1String(kPontivaBusName)).value(); }));
    EXPECT_TRUE(editorOutput.WaitForLine(QStringLiteral("Init \"\"")));
    QStringList log;
    ASSERT_TRUE(WaitUntil([&] {
        log = CallPontiva(QStringLiteral("LogLines")).arguments().value(0).toStringList();
        return !log.isEmpty() && log.last().endsWith(QStringLiteral("CDebugger::Init: KsxAttach: result=0"));
    })) << log.join(u'\n').toStdString();
    EXPECT_TRUE(log.first().startsWith(QStringLiteral("(1) ")));

    // A command refused by its rule (break needs a running target), then one that runs once the
    // window has seen the connection (deactivate needs one).
    auto command = [](unsigned id) {
        return CallPontiva(QStringLiteral("Command"), {QVariant::fromValue(id)}).arguments().value(0).toBool();
    };
    EXPECT_FALSE(command(32775));
    EXPECT_TRUE(WaitUntil([&] { return command(32782); }));
    EXPECT_TRUE(editorOutput.WaitForLine(QStringLiteral("ConfirmExit")));

    // SIGTERM: the window closes as by its close box, telling the editor first.
    ::kill(static_cast<pid_t>(pontiva.processId()), SIGTERM);
    ASSERT_TRUE(pontiva.waitForFinished(30000));
    EXPECT_EQ(pontiva.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(pontiva.exitCode(), 0);
    EXPECT_TRUE(editorOutput.WaitForLine(QStringLiteral("DebuggingStopped")));
    EXPECT_FALSE(daemon->isServiceRegistered(QLatin1String(kPontivaBusName)).value());

    editor.closeWriteChannel();
    editor.terminate();
    editor.waitForFinished(10000);
}

// The editor replaced under its bus name: the editor Pontiva heard ends, another takes the name.
// Pontiva's log says so as it happens (the state pane with it), not when a later call fails.
TEST(PontivaProgramInProcessKestrix, AnEditorReplacedUnderItsBusNameIsLoggedWhenItHappens) {
    if (!apptest::HaveSessionBus()) GTEST_SKIP() << "no session bus (run the tests under dbus-run-session)";
    sim::KestrixSim kestrix;
    ASSERT_TRUE(kestrix.Start());
    QProcess first;
    ASSERT_TRUE(StartStandinEditor(first));
    ChildOutput firstOutput(first);
    QTemporaryDir home;
    QProcess pontiva;
    ASSERT_TRUE(StartPontiva(
        pontiva, home,
        {QStringLiteral("-ksxd"), QStringLiteral("-ksxn127.0.0.1"), QStringLiteral("-ksxp%1").arg(kestrix.port())}));
    ASSERT_TRUE(firstOutput.WaitForLine(QStringLiteral("Init \"\"")));

    first.closeWriteChannel();
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(30000));
    QProcess second;
    ASSERT_TRUE(StartStandinEditor(second));
    QStringList log;
    auto logged = [&](const QString& part) {
        return std::any_of(log.begin(), log.end(), [&](const QString& line) { return line.contains(part); });
    };
    EXPECT_TRUE(WaitUntil([&] {
        log = CallPontiva(QStringLiteral("LogLines")).arguments().value(0).toStringList();
        return logged(QStringLiteral("gave up the bus name io.pontiva.EcDebug; Pontiva hears no editor")) &&
               logged(QStringLiteral(", not the new one"));
    })) << log.join(u'\n').toStdString();

    ::kill(static_cast<pid_t>(pontiva.processId()), SIGTERM);
    ASSERT_TRUE(pontiva.waitForFinished(30000));
    EXPECT_EQ(pontiva.exitCode(), 0);
    second.closeWriteChannel();
    second.terminate();
    second.waitForFinished(10000);
}

// SIGINT or SIGTERM while the start-up connection attempt waits for a silent KESTRIX: the attempt
// ends, no prompt is left waiting, the editor hears DebuggingStopped and the program exits with
// status 0. (How fast: the window's note measures it; here only the order and the outcome.)
TEST(PontivaProgram, SigintOrSigtermEndItAtOnceWhileAConnectionAttemptWaits) {
    if (!apptest::HaveSessionBus()) GTEST_SKIP() << "no session bus (run the tests under dbus-run-session)";
    QDBusConnectionInterface* daemon = QDBusConnection::sessionBus().interface();
    for (const int signal : {SIGTERM, SIGINT}) {
        test_support::UdpPeer silentKestrix;  // takes the connection requests, never answers

        QProcess editor;
        ASSERT_TRUE(StartStandinEditor(editor));
        ChildOutput editorOutput(editor);

        QTemporaryDir home;
        QProcess pontiva;
        ASSERT_TRUE(StartPontiva(
            pontiva, home, {QStringLiteral("-ksxn127.0.0.1"), QStringLiteral("-ksxp%1").arg(silentKestrix.port())}));
        // The start-up Init is trying to connect; its Retry/Cancel prompt would follow, with nobody
        // to answer it on this screen.
        ASSERT_TRUE(WaitUntil([&] { return daemon->isServiceRegistered(QLatin1String(kPontivaBusName)).value(); }));
        ASSERT_TRUE(silentKestrix.Receive(std::chrono::seconds(20)).has_value());

        ::kill(static_cast<pid_t>(pontiva.processId()), signal);
        ASSERT_TRUE(pontiva.waitForFinished(60000));
        EXPECT_EQ(pontiva.exitStatus(), QProcess::NormalExit) << signal;
        EXPECT_EQ(pontiva.exitCode(), 0) << signal;
        EXPECT_TRUE(editorOutput.WaitForLine(QStringLiteral("DebuggingStopped"))) << signal;
        editor.closeWriteChannel();
        editor.terminate();
        editor.waitForFinished(10000);
        ASSERT_TRUE(
            WaitUntil([&] { return !daemon->isServiceRegistered(QStringLiteral("io.pontiva.EcDebug")).value(); }));
    }
}

// SIGTERM while start-up shows its error box (no editor on the bus) ends the program in order,
// with status 0, not by the signal; so does SIGINT. The signal is sent once the program is on the
// bus, which it joins just before it looks for the editor and shows the box.
TEST(PontivaProgram, SigtermDuringTheStartUpErrorBoxEndsItInOrder) {
    if (!apptest::HaveSessionBus()) GTEST_SKIP() << "no session bus (run the tests under dbus-run-session)";
    QDBusConnectionInterface* daemon = QDBusConnection::sessionBus().interface();
    ASSERT_FALSE(daemon->isServiceRegistered(QStringLiteral("io.pontiva.EcDebug")).value());
    for (int stopSignal : {SIGTERM, SIGINT}) {
        QTemporaryDir home;
        QProcess pontiva;
        ASSERT_TRUE(StartPontiva(pontiva, home, {QStringLiteral("-ksxd")}));
        const auto pid = static_cast<uint>(pontiva.processId());
        ASSERT_TRUE(WaitUntil([&] {
            for (const QString& name : daemon->registeredServiceNames().value())
                if (name.startsWith(u':') && daemon->servicePid(name).value() == pid) return true;
            return false;
        }));
        ::kill(static_cast<pid_t>(pid), stopSignal);
        ASSERT_TRUE(pontiva.waitForFinished(60000));
        EXPECT_EQ(pontiva.exitStatus(), QProcess::NormalExit) << stopSignal;
        EXPECT_EQ(pontiva.exitCode(), 0) << stopSignal;
    }
}

// SIGTERM while a remote call of the session waits for a KESTRIX that went silent: the wait ends,
// KESTRIX still gets the disconnect packets of the close, the editor hears DebuggingStopped, and
// the program exits with status 0.
TEST(PontivaProgramInProcessKestrix, SigtermEndsItWhileACallWaitsForASilentKestrixAndKestrixHearsTheClose) {
    if (!apptest::HaveSessionBus()) GTEST_SKIP() << "no session bus (run the tests under dbus-run-session)";
    sim::KestrixSim kestrix;
    ASSERT_TRUE(kestrix.Start());

    QProcess editor;
    ASSERT_TRUE(StartStandinEditor(editor));
    ChildOutput editorOutput(editor);

    QTemporaryDir home;
    QProcess pontiva;
    ASSERT_TRUE(
        StartPontiva(pontiva, home, {QStringLiteral("-ksxn127.0.0.1"), QStringLiteral("-ksxp%1").arg(kestrix.port())}));
    ASSERT_TRUE(WaitUntil([&] { return kestrix.Session().connected; }));
    ASSERT_TRUE(editorOutput.WaitForLine(QStringLiteral("ConfirmStart \"\"")));

    // KESTRIX goes silent; the follower's next call waits for its reply.
    auto inbound = [&kestrix] {
        std::size_t count = 0;
        for (const sim::DatagramEvent& d : kestrix.Record().datagrams)
            if (d.direction == sim::Direction::kIn) ++count;
        return count;
    };
    kestrix.SetSilent(true);
    const std::size_t before = inbound();
    ASSERT_TRUE(WaitUntil([&] { return inbound() > before; }));

    ::kill(static_cast<pid_t>(pontiva.processId()), SIGTERM);
    ASSERT_TRUE(pontiva.waitForFinished(60000));
    EXPECT_EQ(pontiva.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(pontiva.exitCode(), 0);
    EXPECT_TRUE(editorOutput.WaitForLine(QStringLiteral("DebuggingStopped")));
    auto disconnects = [&kestrix] {
        return test_support::CountDatagrams(kestrix, sim::Direction::kIn, wire::PKT_DISCONNECT);
    };
    EXPECT_TRUE(WaitUntil([&] { return disconnects() >= wire::kDisconnectCount; })) << disconnects();

    editor.closeWriteChannel();
    editor.terminate();
    editor.waitForFinished(10000);
}

}  // namespace
