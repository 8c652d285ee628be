// What a step costs through the DAP front end, against the same step through the editor on the
// session bus and against a raw UDP round trip on loopback, all in one run:
//
//   RawUdpRoundTrip  one 16-byte datagram there and back (the baseline of the machine's speed).
//   BusStepOver      the stand-in editor (ec-standin, another process on the session bus) fires
//                    StepOver; time until it has printed the ConfirmStepOver that Pontiva sent back.
//   DapNext          a DAP client writes a "next" request to pontiva-dap (another process, on a
//                    pipe); time until the "stopped" event has been read.
//
// Both paths run the one session assembly against the simulator in this process, whose target
// moves only when stepped (manual clock), so every step ends at once. The ratios printed last are
// DapNext / BusStepOver (the aim: below 1.10) and each path against the raw round trip.
// BusStepOver needs a session bus (run under dbus-run-session); without one it is skipped.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "bench/support/ratio_reporter.h"
#include "dap/framing.h"
#include "debugger/app_context.h"
#include "editor/bus/ec_debug_bus_bridge.h"
#include "editor/session.h"
#include "platform/scripted_desktop.h"
#include "sim/kestrix_sim.h"
#include "tests/tools/ec-standin/standin_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::unique_ptr<sim::KestrixSim> StartSimulator() {
    sim::KestrixSim::Options options;
    options.sim.manualClock = true;  // the target moves only when stepped
    auto kestrix = std::make_unique<sim::KestrixSim>(std::move(options));
    if (!kestrix->Start()) throw std::runtime_error("simulator");
    return kestrix;
}

void RawUdpRoundTrip(benchmark::State& state) {
    const int server = socket(AF_INET, SOCK_DGRAM, 0);
    const int client = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(server, reinterpret_cast<sockaddr*>(&address), &length);
    connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    std::thread echo([server] {
        unsigned char buffer[64];
        sockaddr_in from{};
        for (;;) {
            socklen_t fromLength = sizeof from;
            const ssize_t n =
                recvfrom(server, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n <= 0 || buffer[0] == 0xFF) return;
            sendto(server, buffer, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
        }
    });
    for (auto _ : state) {
        const auto t0 = Clock::now();
        unsigned char packet[16] = {0x11};
        send(client, packet, sizeof packet, 0);
        recv(client, packet, sizeof packet, 0);
        state.SetIterationTime(Seconds(Clock::now() - t0));
    }
    const unsigned char stop = 0xFF;
    send(client, &stop, 1, 0);
    echo.join();
    close(client);
    close(server);
}
BENCHMARK(RawUdpRoundTrip)->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMicrosecond);

void BusStepOver(benchmark::State& state) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return state.SkipWithError("no session bus (dbus-run-session)");
    auto kestrix = StartSimulator();
    editor::bus::EcDebugBusBridge bridge;
    if (!bridge.Connected()) return state.SkipWithError("the bridge cannot reach the bus");
    bridge.InstallResolver();
    dbustest::StandinProcess editor;
    if (!editor.Ready()) return state.SkipWithError("ec-standin did not start");
    platform::ScriptedDesktop desktop;
    editor::SessionSettings settings;
    settings.node = "127.0.0.1";
    settings.port = std::to_string(kestrix->port());
    settings.desktop = &desktop;
    settings.freshLink = true;
    settings.keepLog = false;
    auto session = std::make_unique<editor::Session>(settings);
    if (session->Start() != 1) return state.SkipWithError("no session");
    std::size_t lines = editor.Output().size();
    for (auto _ : state) {
        const auto t0 = Clock::now();
        editor.Send("StepOver");
        // The follower's forced report may add lines after the confirmation: wait for it.
        for (;;) {
            if (!editor.WaitForOutputLines(lines + 1)) return state.SkipWithError("no ConfirmStepOver");
            const auto output = editor.Output();
            bool confirmed = false;
            for (; lines < output.size(); ++lines)
                if (output[lines].rfind("ConfirmStepOver", 0) == 0) confirmed = true;
            if (confirmed) break;
        }
        state.SetIterationTime(Seconds(Clock::now() - t0));
    }
    session->Shutdown();
}
BENCHMARK(BusStepOver)->UseManualTime()->MinTime(2.0)->Unit(benchmark::kMicrosecond);

// pontiva-dap as a child process on two pipes, and the client's side of the framing.
class DapProcess {
public:
    DapProcess() {
        int toChild[2];
        int fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(toChild[0], STDIN_FILENO);
            dup2(fromChild[1], STDOUT_FILENO);
            execl(PONTIVA_DAP_PATH, PONTIVA_DAP_PATH, "--stdio", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        in_ = toChild[1];
        out_ = fromChild[0];
    }
    ~DapProcess() {
        close(in_);
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        close(out_);
    }
    std::int64_t Send(const std::string& command, Json arguments = Json::object()) {
        const std::int64_t seq = ++seq_;
        const std::string frame = dap::EncodeFrame(
            Json{{"seq", seq}, {"type", "request"}, {"command", command}, {"arguments", arguments}}.dump());
        if (write(in_, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()))
            throw std::runtime_error("write");
        return seq;
    }
    // Reads messages until `accept` takes one; false at the end of the stream.
    template <typename Accept>
    bool ReadUntil(Accept accept) {
        for (;;) {
            while (auto body = reader_.Next())
                if (accept(Json::parse(*body))) return true;
            char buffer[8192];
            const ssize_t n = read(out_, buffer, sizeof buffer);
            if (n <= 0) return false;
            reader_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
        }
    }
    bool Response(std::int64_t seq) {
        bool success = false;
        const bool read = ReadUntil([&](const Json& m) {
            if (m["type"] != "response" || m["request_seq"] != seq) return false;
            success = m["success"] == true;
            return true;
        });
        return read && success;
    }
    bool Event(const char* name) {
        return ReadUntil([&](const Json& m) { return m["type"] == "event" && m["event"] == name; });
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::int64_t seq_ = 0;
    dap::FrameReader reader_;
};

void DapNext(benchmark::State& state) {
    auto kestrix = StartSimulator();
    DapProcess dap;
    if (!dap.Response(dap.Send("initialize", {{"adapterID", "bench"}})))
        return state.SkipWithError("initialize failed");
    if (!dap.Response(dap.Send("attach", {{"node", "127.0.0.1"}, {"port", kestrix->port()}})))
        return state.SkipWithError("attach failed");
    if (!dap.Event("stopped")) return state.SkipWithError("no entry stop");
    for (auto _ : state) {
        const auto t0 = Clock::now();
        dap.Send("next", {{"threadId", 1}});
        if (!dap.Event("stopped")) return state.SkipWithError("no stopped event");
        state.SetIterationTime(Seconds(Clock::now() - t0));
    }
    dap.Response(dap.Send("disconnect"));
}
BENCHMARK(DapNext)->UseManualTime()->MinTime(2.0)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter(
        {{"DapNext/min_time:2.000/manual_time", "BusStepOver/min_time:2.000/manual_time"},
         {"DapNext/min_time:2.000/manual_time", "RawUdpRoundTrip/min_time:1.000/manual_time"},
         {"BusStepOver/min_time:2.000/manual_time", "RawUdpRoundTrip/min_time:1.000/manual_time"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
