// ec-standin: a stand-in for the editor's debug server on the session bus. See standin_options.h
// for the command line and script_line.h for the script language.
#include <fcntl.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QSocketNotifier>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "editor/bus/ec_debug_bus_names.h"
#include "platform/option_parser.h"
#include "tools/ec-standin/script_line.h"
#include "tools/ec-standin/script_runner.h"
#include "tools/ec-standin/standin_object.h"
#include "tools/ec-standin/standin_options.h"

namespace {

namespace bus = editor::bus;
using namespace ecstandin;

// A string_view need not end in a zero byte, so the length is passed along.
QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A byte in this pipe asks the event loop to end: written by the signal handler and by the
// script's thread when the input has ended.
int g_quitPipe[2] = {-1, -1};

void RequestQuit() {
    // write() may be called from a signal handler, unlike Qt's functions, so the handler only
    // leaves a byte here and the event loop does the quitting.
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(g_quitPipe[1], &byte, 1);
}

void OnTerminate(int) { RequestQuit(); }

std::mutex g_outputMutex;

// One lock covers the text, its line break and the flush, so lines from the script's thread and
// the main thread do not mix. The flush matters when the stream is a pipe: a buffered line would
// not reach a test that waits for it.
void PrintLine(std::FILE* stream, const std::string& text) {
    std::lock_guard lock(g_outputMutex);
    std::fputs(text.c_str(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

void Report(const std::string& text) { PrintLine(stderr, "ec-standin: " + text); }

bool EmitEvent(QDBusConnection connection, const ScriptCommand& event, std::string* error) {
    QDBusMessage signal = QDBusMessage::createSignal(Q(bus::kEcDebugPath), Q(bus::kEcDebugEventsInterface),
                                                     QString::fromStdString(event.name));
    QVariantList args;
    for (const ScriptValue& value : event.args) {
        // The C++ type decides the D-Bus type: a string goes out as a string, and the other case
        // as a 32-bit integer.
        if (const auto* text = std::get_if<std::string>(&value))
            args.append(QString::fromStdString(*text));
        else
            args.append(QVariant::fromValue(std::get<std::int32_t>(value)));
    }
    signal.setArguments(args);
    // send() only queues the message; Flush is what waits for it to get through.
    if (connection.send(signal)) return true;
    *error = connection.lastError().message().toStdString();
    return false;
}

// Returns once everything sent so far has reached the bus daemon: its answer to a ping comes
// after it has routed the messages that were queued before the ping.
void Flush(QDBusConnection connection) {
    QDBusMessage ping =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    // The answer is ignored and the wait is bounded at 5 seconds, so a bus that does not reply
    // delays the end but does not prevent it.
    connection.call(ping, QDBus::Block, 5000);
}

}  // namespace

int main(int argc, char** argv) {
    StandinOptions options;
    std::string error;
    // Parsing comes before any connection is made, so help, version and usage errors work without
    // a bus.
    if (!ParseStandinOptions(argc, argv, &options, &error)) {
        std::fputs(platform::UsageErrorText("ec-standin", error).c_str(), stderr);
        return platform::kExitUsage;
    }
    if (options.help) {
        std::fputs(StandinUsage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(platform::VersionText("ec-standin").c_str(), stdout);
        return 0;
    }
    int input = STDIN_FILENO;
    if (!options.scriptPath.empty()) {
        input = ::open(options.scriptPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (input < 0) {
            std::perror(("ec-standin: " + options.scriptPath).c_str());
            return 2;
        }
    }

    // If the reader of stdout or stderr has gone, writing now returns an error instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    // The pipe has to exist before the handlers are installed, because they write to it.
    if (::pipe2(g_quitPipe, O_CLOEXEC) != 0) {
        std::perror("ec-standin: pipe");
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = OnTerminate;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    QCoreApplication app(argc, argv);
    // Started by bus activation, it serves the bus that started it; otherwise the session bus.
    const char* starter = std::getenv("DBUS_STARTER_ADDRESS");
    // An empty variable counts as unset.
    QDBusConnection connection = starter && *starter ? QDBusConnection::connectToBus(QDBusConnection::ActivationBus,
                                                                                     QStringLiteral("ec-standin"))
                                                     : QDBusConnection::sessionBus();
    if (!connection.isConnected()) {
        Report("cannot connect to the session bus: " + connection.lastError().message().toStdString());
        return 2;
    }
    CallLog calls;
    StandinObject object(options, calls, [](const std::string& line) { PrintLine(stdout, line); });
    // The object is exported before the name is claimed, so a client that sees the name appear can
    // call it at once.
    if (!connection.registerVirtualObject(Q(bus::kEcDebugPath), &object)) {
        Report("cannot export " + std::string(bus::kEcDebugPath));
        return 2;
    }
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> owned =
        connection.interface()->registerService(Q(bus::kEcDebugService), QDBusConnectionInterface::DontQueueService,
                                                QDBusConnectionInterface::DontAllowReplacement);
    // A failed reply carries no usable value, so isValid() is tested first.
    if (!owned.isValid() || owned.value() != QDBusConnectionInterface::ServiceRegistered) {
        Report("cannot own " + std::string(bus::kEcDebugService) + ": " +
               (owned.isValid() ? std::string("it has an owner already") : owned.error().message().toStdString()));
        return 2;
    }
    // StandinProcess searches stderr for this exact wording and takes the rest of the line as the
    // unique name, so a change here needs the same change there. It is printed only once the name
    // is owned.
    Report("serving " + std::string(bus::kEcDebugService) + " as " + connection.baseService().toStdString());

    // A byte written before exec() starts stays in the pipe, so an early signal is not lost.
    QSocketNotifier quitRequest(g_quitPipe[0], QSocketNotifier::Read);
    QObject::connect(&quitRequest, &QSocketNotifier::activated, &app, [] {
        char byte;
        // Takes the byte out of the pipe; left there, it would keep the notifier firing.
        [[maybe_unused]] ssize_t n = ::read(g_quitPipe[0], &byte, 1);
        QCoreApplication::quit();
    });

    // Without its bus the stand-in serves nobody: it ends.
    QTimer busWatch;
    QObject::connect(&busWatch, &QTimer::timeout, &app, [&connection] {
        if (!connection.isConnected()) {
            Report("lost the bus");
            QCoreApplication::quit();
        }
    });
    busWatch.start(500);

    LineReader reader(input);
    ScriptOutcome outcome;
    // The script runs on its own thread so that its waits do not hold up the event loop, which
    // serves the bus calls. It uses `reader`, `calls` and `outcome` by reference, so they must
    // outlive the join below.
    std::thread runner([&, connection] {
        ScriptRunner script(
            reader, calls,
            [connection](const ScriptCommand& event, std::string* why) { return EmitEvent(connection, event, why); },
            Report);
        outcome = script.Run();
        // Events the script sent last may still be queued. They have to reach the daemon before
        // the quit request lets the process end.
        Flush(connection);
        // With --stay, the end of the script leaves the loop running until a signal comes or the
        // bus is lost.
        if (!options.stay) RequestQuit();
    });

    app.exec();
    // The loop may have ended while the script is still running, so both objects it works with are
    // stopped before the join.
    reader.Stop();
    calls.Stop();
    runner.join();
    connection.unregisterService(Q(bus::kEcDebugService));
    connection.unregisterObject(Q(bus::kEcDebugPath));
    if (input != STDIN_FILENO) ::close(input);
    // `outcome` is written by the script's thread and needs no lock, because it is read only after
    // the join. Any number of failed waits gives 1, which keeps it apart from the 2 used when the
    // setup fails.
    return outcome.failedWaits > 0 ? 1 : 0;
}
