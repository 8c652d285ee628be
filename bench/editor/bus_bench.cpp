// An editor event over the real session bus, against a raw UDP round trip on loopback measured in
// the same iterations. A connection of this process plays the editor: it owns the editor's bus
// name and emits AddWatchVariable; the time runs until a sink advised through the bridge's proxy
// has the event and the waiting thread has been woken by it (as the session thread is by the
// editor client's hand-over). Run under dbus-run-session.
//
//   BusEventToSink    bus_med_us: the bus path; raw_med_us: the round trip; med_ratio = their ratio;
//                     ping_med_us / ping_ratio: a blocking Ping to the bus daemon (its own round trip).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bench/support/udp_echo.h"
#include "editor/bus/ec_debug_bus_bridge.h"
#include "editor/bus/ec_debug_bus_names.h"
#include "editor/ec_debug.h"
#include "platform/com/com_ptr.h"
#include "tests/editor/bus/bus_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

using bench::Median;
using bench::UdpEcho;

void BusEventToSink(benchmark::State& state) {
    if (!dbustest::HaveSessionBus()) return state.SkipWithError("no session bus");
    editor::bus::EcDebugBusBridge bridge;
    if (!bridge.Connected()) return state.SkipWithError("bridge not connected");
    bridge.InstallResolver();
    const QString name = QStringLiteral("bus-bench-editor");
    QDBusConnection editorConnection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
    auto owned = editorConnection.interface()->registerService(Q(editor::bus::kEcDebugService));
    if (!owned.isValid() || owned.value() != QDBusConnectionInterface::ServiceRegistered)
        return state.SkipWithError("cannot own the editor's name");
    {
        com::ComPtr<editor::IEcDebug> proxy;
        if (com::CoCreateInstance(editor::CLSID_EcDebug, nullptr, com::CLSCTX_ALL, editor::IID_IEcDebug,
                                  proxy.PutVoid()) != com::S_OK)
            return state.SkipWithError("no proxy");
        auto container = proxy.As<com::IConnectionPointContainer>(com::IID_IConnectionPointContainer);
        com::ComPtr<com::IConnectionPoint> point;
        if (!container || container->FindConnectionPoint(editor::DIID__IEcDebugEvents, point.Put()) != com::S_OK)
            return state.SkipWithError("no connection point");
        dbustest::RecordingSink sink;
        std::uint32_t cookie = 0;
        if (point->Advise(&sink, &cookie) != com::S_OK) return state.SkipWithError("advise failed");
        UdpEcho echo;
        QDBusMessage signal = QDBusMessage::createSignal(
            Q(editor::bus::kEcDebugPath), Q(editor::bus::kEcDebugEventsInterface), QStringLiteral("AddWatchVariable"));
        signal.setArguments({QStringLiteral("speed")});
        // The bus daemon's own round trip (a blocking Ping to it from the editor's connection): what
        // any message through the daemon costs at least, there and back.
        const QDBusMessage ping = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
        std::vector<double> bus, raw, daemon;
        std::size_t events = 0;
        for (auto _ : state) {
            const auto t0 = Clock::now();
            echo.RoundTrip();
            const auto t1 = Clock::now();
            editorConnection.send(signal);
            if (!sink.WaitForEvents(++events)) {
                state.SkipWithError("event lost");
                break;
            }
            const auto t2 = Clock::now();
            editorConnection.call(ping, QDBus::Block, 10000);
            const auto t3 = Clock::now();
            daemon.push_back(std::chrono::duration<double, std::micro>(t3 - t2).count());
            raw.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            bus.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
        }
        point->Unadvise(cookie);
        const double rawMedian = Median(raw), busMedian = Median(bus);
        state.counters["raw_med_us"] = rawMedian;
        state.counters["bus_med_us"] = busMedian;
        state.counters["med_ratio"] = rawMedian > 0 ? busMedian / rawMedian : 0;
        state.counters["ping_med_us"] = Median(daemon);
        state.counters["ping_ratio"] = rawMedian > 0 ? Median(daemon) / rawMedian : 0;
    }
    editorConnection.interface()->unregisterService(Q(editor::bus::kEcDebugService));
    QDBusConnection::disconnectFromBus(name);
}
BENCHMARK(BusEventToSink)->UseRealTime()->Iterations(3000);

}  // namespace

BENCHMARK_MAIN();
