// What a quiet follower tick and an editor event cost, each against a raw UDP round trip on
// loopback measured in the same iterations (so the machine's speed cancels out):
//
//   IdleTick          one follower tick on the session thread while the target runs: one remote call
//                     (KsxReadState), no editor call. us/ratio: the tick itself; e2e_us/e2e_ratio:
//                     from posting it until the poster has seen it finish (adds the hand-over to the
//                     session thread and back, which a timer tick never waits for).
//   DirectReadState   the same remote call made on the calling thread without a session (what the
//                     link and the simulator cost by themselves; IdleTick minus this is the session
//                     thread's hand-over there and back).
//   EventToCommand    the editor fires AddWatchVariable; time until the simulator has received the
//                     command line "v.aw %sp speed". Also as medians: med_ratio against the raw round
//                     trip, and aim_ratio against two raw round trips plus one hand-off to the
//                     session thread (handoff_med_us, measured alone in the same iterations; aim: < 1).
//
// Counters: raw_us (the baseline round trip), us (the measured path), ratio = us / raw_us.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/udp_echo.h"
#include "editor/session.h"
#include "editor/state_follower.h"
#include "link/ksx.h"
#include "platform/scripted_desktop.h"
#include "sim/kestrix_sim.h"
#include "tests/support/ec_standin_inproc.h"

namespace {

using Clock = std::chrono::steady_clock;

using bench::Median;
using bench::UdpEcho;

// The simulator, the stand-in editor and a started session with manual ticks; the target runs.
struct Environment {
    std::atomic<std::uint64_t> watchCommands{0};
    std::atomic<std::int64_t> lastCommandAt{0};  // steady-clock nanoseconds
    platform::ScriptedDesktop desktop;
    testsupport::EcStandinInproc editor;
    testsupport::EcStandinRegistration registration{editor};
    std::unique_ptr<sim::KestrixSim> kestrix;
    std::unique_ptr<editor::Session> session;

    Environment() {
        ResetPollTimerForTest();
        sim::KestrixSim::Options options;
        options.sim.manualClock = true;
        options.trace = [this](const std::string& line) {
            if (line.find("command \"v.aw") != std::string::npos) {
                lastCommandAt = Clock::now().time_since_epoch().count();
                ++watchCommands;
            }
        };
        kestrix = std::make_unique<sim::KestrixSim>(std::move(options));
        if (!kestrix->Start()) throw std::runtime_error("simulator");
        kestrix->ForceState(sim::RunState::kRunning);
        editor::SessionSettings settings;
        settings.node = "127.0.0.1";
        settings.port = std::to_string(kestrix->port());
        settings.desktop = &desktop;
        settings.manualTicks = true;
        settings.freshLink = true;
        session = std::make_unique<editor::Session>(settings);
        if (session->Start() != 1) throw std::runtime_error("session");
        session->Tick();  // the forced first report
        editor.ClearCalls();
    }
    ~Environment() { session.reset(); }
};

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void Report(benchmark::State& state, double rawTotal, double measuredTotal) {
    const double n = static_cast<double>(state.iterations());
    state.counters["raw_us"] = rawTotal / n;
    state.counters["us"] = measuredTotal / n;
    state.counters["ratio"] = measuredTotal / rawTotal;
}

void IdleTick(benchmark::State& state) {
    UdpEcho echo;
    Environment env;
    const std::size_t editorCallsBefore = env.editor.Calls().size();
    double raw = 0;
    double run = 0;
    double endToEnd = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        echo.RoundTrip();
        Clock::time_point started;
        Clock::time_point finished;
        auto t1 = Clock::now();
        env.session->Thread().PostTickAndWait([&] {
            started = Clock::now();
            PollTimerProc();
            finished = Clock::now();
        });
        auto t2 = Clock::now();
        raw += Micros(t1 - t0);
        run += Micros(finished - started);
        endToEnd += Micros(t2 - t1);
        state.SetIterationTime(std::chrono::duration<double>(finished - started).count());
    }
    Report(state, raw, run);
    state.counters["e2e_us"] = endToEnd / static_cast<double>(state.iterations());
    state.counters["e2e_ratio"] = endToEnd / raw;
    if (env.editor.Calls().size() != editorCallsBefore) state.SkipWithError("a quiet tick called the editor");
}
BENCHMARK(IdleTick)->UseManualTime()->MinTime(2.0);

void DirectReadState(benchmark::State& state) {
    UdpEcho echo;
    sim::KestrixSim::Options options;
    options.sim.manualClock = true;
    sim::KestrixSim kestrix(std::move(options));
    if (!kestrix.Start()) return state.SkipWithError("simulator");
    kestrix.ForceState(sim::RunState::kRunning);
    ksx::KsxContext link;
    ksx::KsxContext::Scope scope(link);
    KsxSetOption("NODE=", "127.0.0.1");
    KsxSetOption("PORT=", std::to_string(kestrix.port()));
    KsxSetOption("PACKLEN=", "1024");
    if (KsxInit() != 0) return state.SkipWithError("KsxInit");
    double raw = 0;
    double call = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        echo.RoundTrip();
        auto t1 = Clock::now();
        int runState = 0;
        if (KsxReadState(&runState) != 0) return state.SkipWithError("KsxReadState");
        auto t2 = Clock::now();
        raw += Micros(t1 - t0);
        call += Micros(t2 - t1);
        state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
    }
    Report(state, raw, call);
    KsxClose();
}
BENCHMARK(DirectReadState)->UseManualTime()->MinTime(2.0);

void EventToCommand(benchmark::State& state) {
    UdpEcho echo;
    Environment env;
    double raw = 0;
    double latency = 0;
    std::vector<double> raws, handOffs, latencies;
    for (auto _ : state) {
        auto t0 = Clock::now();
        echo.RoundTrip();
        auto t1 = Clock::now();
        raws.push_back(Micros(t1 - t0));
        raw += Micros(t1 - t0);
        // One hand-off to the session thread by itself, in the same state (the thread idle).
        state.PauseTiming();
        std::atomic<std::int64_t> ranAt{0};
        const auto posted = Clock::now();
        env.session->Thread().Post([&] { ranAt = Clock::now().time_since_epoch().count(); });
        while (ranAt.load(std::memory_order_acquire) == 0) {
        }
        handOffs.push_back(Micros(Clock::time_point(Clock::duration(ranAt.load())) - posted));
        env.session->Drain();
        echo.RoundTrip();  // the same quiet moment as before the event
        state.ResumeTiming();

        const std::uint64_t before = env.watchCommands.load();
        auto t2 = Clock::now();
        env.editor.Fire(editor::DISPID_AddWatchVariable, {std::string("speed")});
        while (env.watchCommands.load(std::memory_order_acquire) == before) {
        }
        const auto arrived = Clock::time_point(Clock::duration(env.lastCommandAt.load()));
        latency += Micros(arrived - t2);
        latencies.push_back(Micros(arrived - t2));
        state.SetIterationTime(std::chrono::duration<double>(arrived - t2).count());
        state.PauseTiming();
        env.session->Drain();  // the call's reply has come back before the next event
        state.ResumeTiming();
    }
    Report(state, raw, latency);
    // Medians: the aim is under two raw round trips plus one hand-off.
    const double rawMedian = Median(raws);
    const double handOff = Median(handOffs);
    const double median = Median(latencies);
    state.counters["raw_med_us"] = rawMedian;
    state.counters["handoff_med_us"] = handOff;
    state.counters["med_us"] = median;
    state.counters["med_ratio"] = rawMedian > 0 ? median / rawMedian : 0;
    state.counters["aim_ratio"] = median / (2 * rawMedian + handOff);
}
BENCHMARK(EventToCommand)->UseManualTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
