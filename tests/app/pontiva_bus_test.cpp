// The program's own bus name over a real session bus: commands with their enabling rule, the log
// as a list and as signals, introspection, and a name that another connection already owns.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDialog>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "app/about_dialog.h"
#include "app/pontiva_bus.h"
#include "platform/qt/qt_desktop.h"
#include "sim/kestrix_sim.h"
#include "tests/app/app_test_support.h"
#include "tests/app/bus_signal_spy.h"
#include "tests/app/qt_test_environment.h"
#include "tests/support/introspection_summary.h"
#include "tests/support/udp_peer.h"
#include "tests/support/wait_until.h"

namespace {

using apptest::FrameHarness;
using ::testing::Contains;
using ::testing::HasSubstr;

// A bus client that writes and never reads: it authenticates, says Hello and sends method calls
// over a socket of its own, and reads nothing after the authentication, as a stuck or hostile
// client does. Close() leaves the bus.
class NeverReadingClient {
public:
    ~NeverReadingClient() { Close(); }

    bool Connect() {
        const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        socklen_t length = 0;
        for (const QString& part : address.section(u';', 0, 0).section(u':', 1).split(u',')) {
            const QString key = part.section(u'=', 0, 0);
            const QByteArray value = QByteArray::fromPercentEncoding(part.section(u'=', 1).toUtf8());
            if ((key != QLatin1String("path") && key != QLatin1String("abstract")) ||
                static_cast<std::size_t>(value.size()) >= sizeof where.sun_path - 1)
                continue;
            const std::size_t offset = key == QLatin1String("abstract") ? 1 : 0;  // abstract: a leading NUL
            std::memcpy(where.sun_path + offset, value.constData(), static_cast<std::size_t>(value.size()));
            length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                            static_cast<std::size_t>(value.size()) + (offset ? 0 : 1));
        }
        if (length == 0) return false;
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&where), length) != 0) return false;
        const QByteArray uid = QByteArray::number(static_cast<qulonglong>(::getuid())).toHex();
        if (!Write(std::string(1, '\0') + "AUTH EXTERNAL " + uid.toStdString() + "\r\n")) return false;
        std::string answer;
        char c = 0;
        while (answer.size() < 512 && ::read(fd_, &c, 1) == 1 && c != '\n') answer += c;
        if (answer.rfind("OK ", 0) != 0) return false;
        return Write("BEGIN\r\n") &&
               Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello");
    }

    // A method call without arguments.
    bool Call(const std::string& destination, const std::string& path, const std::string& interface,
              const std::string& member) {
        std::string m = {'l', 1, 0, 1};  // little-endian, method call, no flags, version 1
        U32(m, 0);                       // no body
        U32(m, ++serial_);
        const std::size_t fieldsLength = m.size();
        U32(m, 0);
        const std::size_t fields = m.size();
        Field(m, 1, 'o', path);
        Field(m, 2, 's', interface);
        Field(m, 3, 's', member);
        Field(m, 6, 's', destination);
        const auto length = static_cast<std::uint32_t>(m.size() - fields);
        std::memcpy(m.data() + fieldsLength, &length, 4);
        Align(m, 8);
        return Write(m);
    }

    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    static void Align(std::string& m, std::size_t to) {
        while (m.size() % to != 0) m.push_back('\0');
    }
    static void U32(std::string& m, std::uint32_t value) {
        Align(m, 4);
        m.append(reinterpret_cast<const char*>(&value), 4);
    }
    static void Field(std::string& m, char code, char type, const std::string& value) {
        Align(m, 8);
        m += {code, 1, type, '\0'};
        U32(m, static_cast<std::uint32_t>(value.size()));
        m += value;
        m.push_back('\0');
    }
    bool Write(const std::string& bytes) {
        return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }

    int fd_ = -1;
    std::uint32_t serial_ = 0;
};

// A user elsewhere: on a thread and a bus connection of its own, waits until `spy` has heard a
// PromptShown, then presses `buttons` in turn with AnswerPrompt; `answered` gets each result (an
// error counts as false). Join the thread before reading `answered`.
std::thread AnswerFromElsewhere(const apptest::BusSignalSpy& spy, std::vector<const char*> buttons,
                                std::vector<bool>& answered) {
    return std::thread([&spy, buttons = std::move(buttons), &answered] {
        const QString name = QStringLiteral("pontiva-test-user");
        {
            QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
            const bool shown = test_support::WaitUntil([&] { return spy.count.load() > 0; });
            for (const char* button : shown ? buttons : std::vector<const char*>{}) {
                QDBusMessage message =
                    QDBusMessage::createMethodCall(QLatin1String(kPontivaBusName), QLatin1String(kPontivaObjectPath),
                                                   QLatin1String(kPontivaInterface), QStringLiteral("AnswerPrompt"));
                message << QString::fromLatin1(button);
                const QDBusMessage reply = connection.call(message, QDBus::Block, 10000);
                answered.push_back(reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool());
            }
        }
        QDBusConnection::disconnectFromBus(name);
    });
}

// Each test puts the service on one bus connection and calls it from another, client_, so that
// calls, replies and signals really cross the session bus. A test builds a FrameHarness first and
// then a PontivaBus over its frame; locals are destroyed in reverse, so the bus object goes before
// the frame it refers to. Register has to succeed before the first call, because the calls are
// addressed to the well-known name.
class PontivaBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, but TearDown still runs, then with
        // client_ null.
        if (!apptest::HaveSessionBus()) GTEST_SKIP() << "no session bus (run the tests under dbus-run-session)";
        client_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("pontiva-test-client")));
        ASSERT_TRUE(client_->isConnected());
    }
    // Also correct after a skip: resetting a null pointer does nothing, and no connection of that
    // name has to exist.
    void TearDown() override {
        // The handle goes first because Qt closes a named connection only once no QDBusConnection
        // object refers to it any more. Closing it drops its signal matches and any bus name it
        // owns, so the next test starts with a new connection.
        client_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("pontiva-test-client"));
    }

    // Calls a method of Pontiva's interface from the other connection, keeping the GUI thread's
    // loop running (the service answers on it).
    QDBusMessage Call(const QString& method, const QVariantList& args = {}) {
        // Sent asynchronously because a blocking call from this thread would stop the very loop
        // that has to produce the answer. The call ends with a reply or with an error after at
        // most 10 seconds; type() tells the two apart.
        QDBusMessage message =
            QDBusMessage::createMethodCall(QLatin1String(kPontivaBusName), QLatin1String(kPontivaObjectPath),
                                           QLatin1String(kPontivaInterface), method);
        message.setArguments(args);
        QDBusPendingCall pending = client_->asyncCall(message, 10000);
        apptest::ProcessEventsUntil([&] { return pending.isFinished(); });
        return pending.reply();
    }

    std::unique_ptr<QDBusConnection> client_;
};

TEST_F(PontivaBusTest, CommandRunsWithItsRuleAndLogLinesComeBack) {
    FrameHarness h;
    PontivaBus bus(*h.frame);
    ASSERT_TRUE(bus.Register());
    h.SetState(Stopped, "motor.c", 42);

    // Refused: step into needs Running; unknown ids do nothing.
    QDBusMessage reply = Call(QStringLiteral("Command"), {QVariant::fromValue(32777u)});
    // The type is asserted first, so that the false below is the service's own answer and not what
    // is read out of an error. The id is passed as an unsigned value because the method's argument
    // has D-Bus type "u".
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(reply.arguments().value(0).toBool(), false);
    EXPECT_EQ(Call(QStringLiteral("Command"), {QVariant::fromValue(4711u)}).arguments().value(0).toBool(), false);
    // Work that a refused command had wrongly started might still be queued; draining first makes
    // the zero count mean "never asked" and not "not yet".
    h.Drain();
    EXPECT_EQ(h.editor.CountOf("ConfirmStepInto"), 0);

    // Accepted: start debugging reaches the client as the menu command would.
    EXPECT_EQ(Call(QStringLiteral("Command"), {QVariant::fromValue(32772u)}).arguments().value(0).toBool(), true);
    // A true answer says that the command was accepted, not that its work is finished. The
    // window's events run first, since they may hand work to the session, and Drain then waits for
    // that work before the editor's calls are counted.
    apptest::ProcessPendingEvents();
    h.Drain();
    EXPECT_EQ(h.editor.CountOf("ConfirmStart"), 1);

    h.frame->AddLogLine("Motör läuft");
    // The text has letters that take two bytes in UTF-8, so a wrong conversion on the way to the
    // bus would show. The expected list is read from the document itself, which keeps the test
    // independent of what the frame puts in front of each line; that prefix is also why the last
    // check uses endsWith.
    const QStringList lines = Call(QStringLiteral("LogLines")).arguments().value(0).toStringList();
    QStringList expected;
    for (const std::string& line : h.document->Lines()) expected << QString::fromUtf8(line.c_str());
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(lines.last().endsWith(QString::fromUtf8("Motör läuft")));
}

// A command that opens a box (the about box), asked for again and again: one box opens; while
// it is open every command is refused; once it is closed they run again.
TEST_F(PontivaBusTest, CommandsAreRefusedWhileABoxIsOpenAndBoxesNeverNest) {
    FrameHarness h;
    int opened = 0;
    // Becomes null by itself when the dialog is destroyed, which is how the test sees that the box
    // is really gone.
    QPointer<QDialog> box;
    h.frame->SetAppCommandRouter([&](unsigned id) {
        // Returning false means that this router did not take the id. Id 32787 goes that way and
        // is still accepted at the end of the test.
        if (id != 57664) return false;
        ++opened;
        box = new QDialog(h.frame);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(true);
        // show() returns at once, unlike exec(), so the router does not run a nested event loop
        // while the box is open.
        box->show();
        return true;
    });
    PontivaBus bus(*h.frame);
    ASSERT_TRUE(bus.Register());
    // Unlike Call, this only sends and does not wait. The twenty requests below are therefore all
    // on their way before the loop runs, and several can be waiting when the first one opens its
    // box.
    auto command = [&](uint id) {
        QDBusMessage message =
            QDBusMessage::createMethodCall(QLatin1String(kPontivaBusName), QLatin1String(kPontivaObjectPath),
                                           QLatin1String(kPontivaInterface), QStringLiteral("Command"));
        message.setArguments({QVariant::fromValue(id)});
        return client_->asyncCall(message, 10000);
    };
    std::vector<QDBusPendingCall> calls;
    for (int i = 0; i < 20; ++i) calls.push_back(command(57664));
    ASSERT_TRUE(apptest::ProcessEventsUntil([&] {
        return std::all_of(calls.begin(), calls.end(), [](const QDBusPendingCall& c) { return c.isFinished(); });
    }));
    // An answer may arrive before the box it leads to, so the box is awaited separately. The
    // further round of events gives a second box the chance to appear before the count is checked.
    ASSERT_TRUE(apptest::ProcessEventsUntil([&] { return !box.isNull(); }));
    apptest::ProcessPendingEvents();
    EXPECT_EQ(opened, 1);
    // One id that the router takes and one that it leaves alone: the refusal depends on the open
    // box, not on who handles the command.
    for (uint id : {57664u, 32787u})
        EXPECT_FALSE(Call(QStringLiteral("Command"), {QVariant::fromValue(id)}).arguments().value(0).toBool()) << id;
    EXPECT_EQ(opened, 1);
    box->close();
    // With WA_DeleteOnClose the dialog is deleted later from the event loop, not inside close(),
    // so the loop has to run until the pointer is null.
    ASSERT_TRUE(apptest::ProcessEventsUntil([&] { return box.isNull(); }));
    EXPECT_TRUE(Call(QStringLiteral("Command"), {QVariant::fromValue(32787u)}).arguments().value(0).toBool());
}

TEST_F(PontivaBusTest, EveryLogLineIsSignalledInOrder) {
    FrameHarness h;
    PontivaBus bus(*h.frame);
    ASSERT_TRUE(bus.Register());
    apptest::BusSignalSpy spy;
    // Connected before the writer starts, since a D-Bus signal is not kept for those who subscribe
    // later.
    ASSERT_TRUE(client_->connect(QLatin1String(kPontivaBusName), QLatin1String(kPontivaObjectPath),
                                 QLatin1String(kPontivaInterface), QStringLiteral("LogLineAdded"), &spy,
                                 SLOT(OnText(QString))));
    std::thread writer([&] {
        for (int i = 0; i < 20; ++i) h.frame->AddLogLine("line " + std::to_string(i));
    });
    // The join comes before the loop runs again, so AddLogLine has to return on a foreign thread
    // without waiting for the GUI thread; otherwise the test would hang here.
    writer.join();
    // Waits for at least twenty; a surplus or repeated signal that has arrived by then fails the
    // comparison below. Since that compares with the whole document, nothing may have been logged
    // before the spy was connected.
    ASSERT_TRUE(apptest::ProcessEventsUntil([&] { return spy.texts.size() >= 20; }));
    QStringList expected;
    for (const std::string& line : h.document->Lines()) expected << QString::fromUtf8(line.c_str());
    EXPECT_EQ(spy.texts, expected);
}

// Pages of the log by line number; lines no longer held are skipped and the answer says so.
TEST_F(PontivaBusTest, LogLinesSinceGivesPagesByNumberAndLogLinesWhatIsHeld) {
    FrameHarness h;
    PontivaBus bus(*h.frame);
    ASSERT_TRUE(bus.Register());
    h.document->SetLineLimit(100);
    const int before = h.frame->m_nLogLines;
    for (int i = 0; i < 250; ++i) h.frame->AddLogLine("line " + std::to_string(i));
    const uint newest = static_cast<uint>(before + 250);
    const uint oldestHeld = newest - 99;

    auto since = [&](uint first, uint max) {
        QDBusMessage reply =
            Call(QStringLiteral("LogLinesSince"), {QVariant::fromValue(first), QVariant::fromValue(max)});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        return std::make_pair(reply.arguments().value(0).toUInt(), reply.arguments().value(1).toStringList());
    };
    struct Case {
        uint first, max, start;
        int count;
    };
    for (const Case c :
         {Case{oldestHeld + 10, 5, oldestHeld + 10, 5}, Case{1, 7, oldestHeld, 7}, Case{0, 3, oldestHeld, 3},
          Case{newest - 1, 10, newest - 1, 2}, Case{newest + 1, 10, newest + 1, 0},
          Case{oldestHeld, 100000, oldestHeld, 100}, Case{0, 0, oldestHeld, 0},
          Case{oldestHeld + 3, 0, oldestHeld + 3, 0}, Case{newest + 5, 0, newest + 1, 0}}) {
        const auto [start, lines] = since(c.first, c.max);
        EXPECT_EQ(start, c.start) << c.first;
        ASSERT_EQ(lines.size(), c.count) << c.first;
        for (int i = 0; i < lines.size(); ++i)
            EXPECT_TRUE(lines[i].startsWith(QStringLiteral("(%1) ").arg(start + static_cast<uint>(i))))
                << lines[i].toStdString();
    }
    const QStringList all = Call(QStringLiteral("LogLines")).arguments().value(0).toStringList();
    ASSERT_EQ(all.size(), 100);
    EXPECT_TRUE(all.first().startsWith(QStringLiteral("(%1) ").arg(oldestHeld)));
    EXPECT_TRUE(all.last().endsWith(QStringLiteral("line 249")));
}

// A long log is answered from a worker: a call behind it is answered too, and both are right.
TEST_F(PontivaBusTest, ACallBehindALongLogRequestIsAnswered) {
    FrameHarness h;
    PontivaBus bus(*h.frame);
    ASSERT_TRUE(bus.Register());
    // Added to the document directly and not through the frame, so the lines get no number prefix
    // and the last one can be compared exactly.
    for (int i = 0; i < 100000; ++i) h.document->AddLine("a long log " + std::to_string(i));
    QDBusMessage logCall =
        QDBusMessage::createMethodCall(QLatin1String(kPontivaBusName), QLatin1String(kPontivaObjectPath),
                                       QLatin1String(kPontivaInterface), QStringLiteral("LogLines"));
    // Not awaited, so that the next call follows it on the same connection while the long answer
    // is still outstanding. It gets a longer timeout than the other calls because of its size.
    QDBusPendingCall log = client_->asyncCall(logCall, 60000);
    const QDBusMessage command = Call(QStringLiteral("Command"), {QVariant::fromValue(4711u)});
    // The unknown id makes the command harmless; the reply type shows that an answer came, and
    // false that it was the right one.
    EXPECT_EQ(command.type(), QDBusMessage::ReplyMessage);
    EXPECT_FALSE(command.arguments().value(0).toBool());
    ASSERT_TRUE(apptest::ProcessEventsUntil([&] { return log.isFinished(); }, std::chrono::seconds(60)));
    const QStringList lines = log.reply().arguments().value(0).toStringList();
    ASSERT_EQ(lines.size(), 100000);
    EXPECT_EQ(lines.last(), QStringLiteral("a long log 99999"));
}

// A caller that asks for the log again and again and never reads the answers: beyond its bound
// its requests are refused at once, others are answered meanwhile, the log says it once, and its
// places are free again when it leaves.
TEST_F(PontivaBusTest, ACallerThatNeverReadsItsLogAnswersIsRefusedBeyondItsBound) {
    FrameHarness h;
    PontivaBus bus(*h.frame);
    ASSERT_TRUE(bus.Register());
    for (int i = 0; i < 20000; ++i) h.document->AddLine("a long log " + std::to_string(i));
    NeverReadingClient greedy;
    ASSERT_TRUE(greedy.Connect());
    constexpr int kCalls = 50;
    for (int i = 0; i < kCalls; ++i)
        ASSERT_TRUE(greedy.Call(kPontivaBusName, kPontivaObjectPath, kPontivaInterface, "LogLines"));
    const int bound = PontivaBus::kMaxUnreadLogReplies;
    ASSERT_TRUE(apptest::ProcessEventsUntil(
        [&] { return bus.RefusedLogRequests() == static_cast<std::uint64_t>(kCalls - bound); }));
    apptest::ProcessPendingEvents();
    EXPECT_EQ(bus.UnreadLogReplies(), bound);
    const std::vector<std::string> texts = h.LogTexts();
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& t) { return t.find("log answers unread") != std::string::npos; }),
              1);

    // Another caller is answered as before, and its answer, once read, frees its place.
    const QDBusMessage page = Call(QStringLiteral("LogLinesSince"), {QVariant::fromValue(1u), QVariant::fromValue(3u)});
    ASSERT_EQ(page.type(), QDBusMessage::ReplyMessage) << page.errorMessage().toStdString();
    EXPECT_EQ(page.arguments().value(1).toStringList().size(), 3);
    EXPECT_TRUE(apptest::ProcessEventsUntil([&] { return bus.UnreadLogReplies() == bound; }));

    greedy.Close();
    EXPECT_TRUE(apptest::ProcessEventsUntil([&] { return bus.UnreadLogReplies() == 0; }));
}

// The state pane and the bus properties follow the session: a connection attempt to a KESTRIX
// that is silent, then one that answers, then the editor stopping debugging; each change reaches
// the bus as PropertiesChanged.
TEST_F(PontivaBusTest, TheStateIsShownAndOfferedAsPropertiesThatSignalTheirChanges) {
    FrameHarness h;
    // Short waits let the attempt on the silent peer fail quickly. They are set before the first
    // Init is posted.
    h.link.SetWaits({std::chrono::milliseconds(300), std::chrono::milliseconds(60)});
    PontivaBus bus(*h.frame);
    ASSERT_TRUE(bus.Register());
    apptest::BusSignalSpy spy;
    ASSERT_TRUE(client_->connect(QLatin1String(kPontivaBusName), QLatin1String(kPontivaObjectPath),
                                 QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"),
                                 &spy, SLOT(OnPropertiesChanged(QString, QVariantMap, QStringList))));
    QStringList shown;
    // Each text is recorded as it changes, because "Connecting to ..." can be replaced between two
    // looks at StateText. The check further down reads it as the first entry.
    QObject::connect(h.frame, &CMainFrame::StatusChanged, [&] { shown << h.frame->StateText(); });
    // Reads through the standard Properties interface, as any D-Bus client would. Get returns its
    // value wrapped in a D-Bus variant, so it is unwrapped before being compared with a plain
    // QVariant.
    auto get = [&](const char* property) {
        QDBusMessage message =
            QDBusMessage::createMethodCall(QLatin1String(kPontivaBusName), QLatin1String(kPontivaObjectPath),
                                           QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        message << QLatin1String(kPontivaInterface) << QString::fromLatin1(property);
        QDBusPendingCall pending = client_->asyncCall(message, 10000);
        apptest::ProcessEventsUntil([&] { return pending.isFinished(); });
        return pending.reply().arguments().value(0).value<QDBusVariant>().variant();
    };
    EXPECT_EQ(get("LinkState"), QVariant(QStringLiteral("Closed")));

    // A silent KESTRIX: the attempt shows, then its failure.
    test_support::UdpPeer silent;
    // Init is not given this address; the target text expected below shows that it comes from
    // these fields, so they are set before Init is posted.
    h.app.m_strNode = "127.0.0.1";
    h.app.m_strPort = std::to_string(silent.port());
    const QString target = QStringLiteral("127.0.0.1:%1").arg(silent.port());
    // Runs on the session's side, leaving this thread free to process the status changes that the
    // attempt causes.
    h.frame->Session().Post([&h] { h.frame->m_client.Init("", 1); });
    ASSERT_TRUE(apptest::ProcessEventsUntil(
        [&] { return h.frame->StateText() == QStringLiteral("KESTRIX not responding - retrying"); }));
    EXPECT_EQ(shown.value(0), QStringLiteral("Connecting to %1...").arg(target));
    EXPECT_EQ(get("LinkState"), QVariant(QStringLiteral("NotResponding")));
    EXPECT_EQ(get("TargetState"), QVariant(QStringLiteral("NotConnected")));

    // One that answers.
    sim::KestrixSim kestrix;
    ASSERT_TRUE(kestrix.Start());
    h.app.m_strPort = std::to_string(kestrix.port());
    h.frame->Session().Post([&h] { h.frame->m_client.Init("", 1); });
    ASSERT_TRUE(apptest::ProcessEventsUntil([&] { return h.frame->Status().linkState == "Connected"; }));
    h.Drain();  // Init has ended and the window took its last snapshot
    // Taken once, after the drain, so that the properties are compared with a status that has
    // settled.
    const SessionStatus connected = h.frame->Status();
    EXPECT_EQ(get("LinkState"), QVariant(QStringLiteral("Connected")));
    EXPECT_EQ(get("TargetState"), QVariant(QString::fromStdString(connected.targetState)));
    EXPECT_EQ(get("StopFile"), QVariant(QString::fromStdString(connected.stopFile)));
    EXPECT_EQ(get("StopLine"), QVariant(connected.stopLine));

    // Halted at a place (as the follower would find it), then the editor stops debugging.
    h.SetState(Stopped, "motor.c", 55);
    ASSERT_TRUE(
        apptest::ProcessEventsUntil([&] { return h.frame->StateText() == QStringLiteral("Halted at motor.c:55"); }));
    EXPECT_EQ(get("StopFile"), QVariant(QStringLiteral("motor.c")));
    EXPECT_EQ(get("StopLine"), QVariant(55));
    h.frame->Session().Post([&h] { h.frame->m_client.StopDebugging(); });
    ASSERT_TRUE(
        apptest::ProcessEventsUntil([&] { return h.frame->StateText() == QStringLiteral("Debugging stopped"); }));
    EXPECT_EQ(get("LinkState"), QVariant(QStringLiteral("Stopped")));

    // Every change came as a signal, in order, with only what changed.
    ASSERT_TRUE(apptest::ProcessEventsUntil([&] {
        // The last signal can arrive after the window's text has changed, so it is awaited
        // separately. The emptiness check protects last(), and a change without LinkState gives an
        // invalid value that does not match.
        return !spy.changes.isEmpty() &&
               spy.changes.last().value(QStringLiteral("LinkState")) == QStringLiteral("Stopped");
    }));
    QStringList links;
    // A signal carries only the properties that changed, so one for a new stop line alone adds
    // nothing to the list.
    for (const QVariantMap& change : spy.changes)
        if (change.contains(QStringLiteral("LinkState"))) links << change.value(QStringLiteral("LinkState")).toString();
    // StopDebugging closes the link before it stops: a snapshot may catch the "Closed" between.
    const qsizetype closed = links.indexOf(QStringLiteral("Closed"));
    // For Connecting, NotResponding, Connected, Closed, Stopped the index is 3 and the next entry
    // is Stopped, so the Closed is dropped. A first Closed that is not directly followed by
    // Stopped stays in the list and fails the comparison.
    if (closed >= 0 && closed + 1 < links.size() && links[closed + 1] == QStringLiteral("Stopped"))
        links.removeAt(closed);
    // The second attempt goes from NotResponding to Connected without a Connecting of its own.
    EXPECT_EQ(links, (QStringList{"Connecting", "NotResponding", "Connected", "Stopped"}));
    bool sawHalt = false;
    for (const QVariantMap& change : spy.changes) sawHalt = sawHalt || change.value(QStringLiteral("StopLine")) == 55;
    EXPECT_TRUE(sawHalt);
}

TEST_F(PontivaBusTest, ScreenshotIsSavedOnlyAsAnAbsolutePng) {
    FrameHarness h;
    h.frame->ShowWindow(5);
    PontivaBus bus(*h.frame);
    ASSERT_TRUE(bus.Register());
    QTemporaryDir dir;
    const QString png = dir.path() + QStringLiteral("/window.png");
    EXPECT_TRUE(Call(QStringLiteral("SaveScreenshot"), {png}).arguments().value(0).toBool());
    // Loading the file proves that it is a readable image. A missing or broken file would give a
    // null image of size 0 by 0 and fail here.
    EXPECT_EQ(QImage(png).size(), QSize(500, 250));
    // A file that is already there is never replaced.
    EXPECT_FALSE(Call(QStringLiteral("SaveScreenshot"), {png}).arguments().value(0).toBool());
    // One case for each rule: a relative path, a name that does not end in .png, and a directory
    // that does not exist.
    for (const QString& refused : {QStringLiteral("window.png"), dir.path() + QStringLiteral("/notes.txt"),
                                   dir.path() + QStringLiteral("/missing/window.png")})
        EXPECT_FALSE(Call(QStringLiteral("SaveScreenshot"), {refused}).arguments().value(0).toBool())
            << refused.toStdString();
    EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/notes.txt")));
}

// A full disk (here: a file-size limit) while the picture is written: the call says it failed and
// neither the file asked for nor a part of it is left.
TEST_F(PontivaBusTest, ScreenshotOnAFullDiskFailsAndLeavesNoFile) {
    FrameHarness h;
    h.frame->ShowWindow(5);
    PontivaBus bus(*h.frame);
    ASSERT_TRUE(bus.Register());
    QTemporaryDir dir;
    const QString png = dir.path() + QStringLiteral("/window.png");
    {
        apptest::FileSizeLimit fullDisk(512);
        EXPECT_FALSE(Call(QStringLiteral("SaveScreenshot"), {png}).arguments().value(0).toBool());
    }
    EXPECT_TRUE(apptest::FilesIn(dir.path()).empty());
    EXPECT_TRUE(Call(QStringLiteral("SaveScreenshot"), {png}).arguments().value(0).toBool());
    EXPECT_EQ(apptest::FilesIn(dir.path()), std::vector<std::string>{"window.png"});
    EXPECT_EQ(QImage(png).size(), QSize(500, 250));
}

TEST_F(PontivaBusTest, IntrospectionShowsTheInterface) {
    FrameHarness h;
    PontivaBus bus(*h.frame);
    ASSERT_TRUE(bus.Register());
    QDBusMessage message = QDBusMessage::createMethodCall(
        QLatin1String(kPontivaBusName), QLatin1String(kPontivaObjectPath),
        QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    QDBusPendingCall pending = client_->asyncCall(message, 10000);
    apptest::ProcessEventsUntil([&] { return pending.isFinished(); });
    const std::string xml = pending.reply().arguments().value(0).toString().toStdString();
    // These are exact pieces of the XML text, including attribute order. The type codes are D-Bus
    // signatures: "u" unsigned 32-bit, "i" signed 32-bit, "s" string, "as" list of strings. A
    // changed code breaks existing callers.
    EXPECT_THAT(xml, HasSubstr("<interface name=\"io.pontiva.Pontiva\">"));
    EXPECT_THAT(xml, HasSubstr("<method name=\"Command\">"));
    EXPECT_THAT(xml, HasSubstr("<arg name=\"id\" type=\"u\" direction=\"in\"/>"));
    EXPECT_THAT(xml, HasSubstr("<method name=\"LogLines\">"));
    EXPECT_THAT(xml, HasSubstr("<arg type=\"as\" direction=\"out\"/>"));
    EXPECT_THAT(xml, HasSubstr("<signal name=\"LogLineAdded\">"));
    EXPECT_THAT(xml, HasSubstr("<method name=\"LogLinesSince\">"));
    EXPECT_THAT(xml, HasSubstr("<property name=\"LinkState\" type=\"s\" access=\"read\"/>"));
    EXPECT_THAT(xml, HasSubstr("<property name=\"StopLine\" type=\"i\" access=\"read\"/>"));
    EXPECT_THAT(xml, HasSubstr("<method name=\"AnswerPrompt\">"));
    EXPECT_THAT(xml, HasSubstr("<signal name=\"PromptShown\">"));
}

// The interface file shipped for editor and script authors says what the running object offers.
TEST_F(PontivaBusTest, IntrospectionMatchesTheShippedInterfaceFile) {
    FrameHarness h;
    PontivaBus bus(*h.frame);
    ASSERT_TRUE(bus.Register());
    QDBusMessage message = QDBusMessage::createMethodCall(
        QLatin1String(kPontivaBusName), QLatin1String(kPontivaObjectPath),
        QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    QDBusPendingCall pending = client_->asyncCall(message, 10000);
    apptest::ProcessEventsUntil([&] { return pending.isFinished(); });
    const QString live = pending.reply().arguments().value(0).toString();
    QFile file(QStringLiteral(PONTIVA_DBUS_INTERFACE_DIR "/io.pontiva.Pontiva.xml"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    const QString shipped = QString::fromUtf8(file.readAll());
    const QString interface = QLatin1String(kPontivaInterface);
    // Without this check, a wrong interface name or an unreadable description could leave both
    // summaries empty, and the comparison below would then pass.
    EXPECT_FALSE(test_support::IntrospectionSummary(shipped, interface).isEmpty());
    // Only the named interface is compared, because the live answer also describes the standard
    // interfaces that every object offers through Qt.
    EXPECT_EQ(test_support::IntrospectionSummary(live, interface).toStdString(),
              test_support::IntrospectionSummary(shipped, interface).toStdString());
}

// A prompt that the session thread shows is announced, and a client that is not the window answers
// it as the user would: a button the box lacks is refused, the right one ends the prompt.
TEST_F(PontivaBusTest, PromptsAreAnnouncedAndAnsweredFromElsewhere) {
    FrameHarness h;
    platform::QtDesktopServices desktop;
    PontivaBus bus(*h.frame);
    ASSERT_TRUE(bus.Register());
    bus.ServePrompts(desktop);
    EXPECT_EQ(Call(QStringLiteral("AnswerPrompt"), {QStringLiteral("Cancel")}).arguments().value(0).toBool(), false);

    apptest::BusSignalSpy spy;
    ASSERT_TRUE(client_->connect(QLatin1String(kPontivaBusName), QLatin1String(kPontivaObjectPath),
                                 QLatin1String(kPontivaInterface), QStringLiteral("PromptShown"), &spy,
                                 SLOT(OnTwoTexts(QString, QString))));
    std::atomic<bool> prompted{false};
    platform::MessageAnswer answer = platform::MessageAnswer::Ok;
    std::thread session([&] {
        answer = desktop.MessageBox("Error Attaching ICE! (-1)", "Pontiva", platform::MessageIcon::Warning,
                                    platform::MessageButtons::RetryCancel);
        prompted = true;
    });
    // The answers come from a connection of their own, while the box's loop runs on this thread.
    std::vector<bool> answered;
    std::thread user = AnswerFromElsewhere(spy, {"Ok", "Cancel"}, answered);
    EXPECT_TRUE(apptest::ProcessEventsUntil([&] { return prompted.load(); }));
    user.join();
    session.join();
    EXPECT_EQ(answered, (std::vector<bool>{false, true}));
    EXPECT_EQ(answer, platform::MessageAnswer::Cancel);
    EXPECT_EQ(spy.texts, QStringList{QStringLiteral("Pontiva\nError Attaching ICE! (-1)")});
    EXPECT_EQ(desktop.PendingBoxes(), 0);
}

// The about box, opened by a command from the bus, is announced and closed over the bus as the
// user would; commands run again afterwards.
TEST_F(PontivaBusTest, TheAboutBoxIsAnnouncedAndAnsweredOverTheBus) {
    FrameHarness h;
    std::optional<bool> aboutAccepted;
    h.frame->SetAppCommandRouter([&](unsigned id) {
        if (id != 57664) return false;
        CAboutDlg about(h.frame);
        // Should nobody answer, the test fails instead of waiting for ever.
        QTimer::singleShot(test_support::kGenerousWait, &about, &QDialog::reject);
        aboutAccepted = about.exec() == QDialog::Accepted;
        return true;
    });
    PontivaBus bus(*h.frame);
    ASSERT_TRUE(bus.Register());
    apptest::BusSignalSpy spy;
    ASSERT_TRUE(client_->connect(QLatin1String(kPontivaBusName), QLatin1String(kPontivaObjectPath),
                                 QLatin1String(kPontivaInterface), QStringLiteral("PromptShown"), &spy,
                                 SLOT(OnTwoTexts(QString, QString))));
    // The user answers from a connection of their own while the box's loop runs on this thread.
    std::vector<bool> answered;
    std::thread user = AnswerFromElsewhere(spy, {"Retry", "Ok"}, answered);
    // The box opens inside this call's wait (its loop runs until the box is answered).
    EXPECT_TRUE(Call(QStringLiteral("Command"), {QVariant::fromValue(57664u)}).arguments().value(0).toBool());
    EXPECT_TRUE(apptest::ProcessEventsUntil([&] { return aboutAccepted.has_value(); }));
    user.join();
    EXPECT_EQ(answered, (std::vector<bool>{false, true}));
    EXPECT_EQ(aboutAccepted, std::optional<bool>(true));
    EXPECT_EQ(spy.texts, QStringList{QStringLiteral("About Pontiva\nPontiva Version 7.2")});
    EXPECT_FALSE(Call(QStringLiteral("AnswerPrompt"), {QStringLiteral("Ok")}).arguments().value(0).toBool());
    EXPECT_TRUE(Call(QStringLiteral("Command"), {QVariant::fromValue(32787u)}).arguments().value(0).toBool());
}

TEST_F(PontivaBusTest, NameOwnedElsewhereLeavesPontivaWithoutItAndTheLogSaysWhy) {
    // A bus name has one primary owner at a time, so taking it from the client's connection first
    // makes Register fail.
    ASSERT_TRUE(client_->registerService(QLatin1String(kPontivaBusName)));
    FrameHarness h;
    PontivaBus bus(*h.frame);
    EXPECT_FALSE(bus.Register());
    EXPECT_FALSE(bus.Registered());
    // Asserted because back() on an empty list is undefined.
    ASSERT_FALSE(h.LogTexts().empty());
    EXPECT_THAT(h.LogTexts().back(), HasSubstr("the bus name io.pontiva.Pontiva is owned by another process"));
    // The owner is named by its unique connection name, of the form ":1.42", which lets a user
    // find the process that holds the name.
    EXPECT_THAT(h.LogTexts().back(), HasSubstr(client_->baseService().toStdString()));
    EXPECT_THAT(h.LogTexts().back(), HasSubstr("Pontiva runs without it"));
    client_->unregisterService(QLatin1String(kPontivaBusName));
}

}  // namespace
