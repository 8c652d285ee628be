// What one CDebugger::Synchronize of a stopped target costs (three remote calls: run state, program
// counter, source of the address) against the floor under it: three raw UDP round trips on loopback
// with datagrams of the same sizes, to a peer thread that answers at once. Both run in the same
// process and the same run; the ratio is printed at the end.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "debugger/app_context.h"
#include "debugger/debugger.h"
#include "link/ksx.h"
#include "sim/kestrix_sim.h"

namespace {

struct RoundTrip {
    std::size_t request = 0;
    std::size_t reply = 0;
};

// A controller with an open session to an in-process simulator whose target is stopped.
struct SynchronizeSetup {
    SynchronizeSetup() : kestrix(Options()) {
        if (!kestrix.Start()) throw std::runtime_error("simulator did not start");
        app.m_strNode = "127.0.0.1";
        app.m_strPort = std::to_string(kestrix.port());
        SetTheApp(&app);
        if (debugger.Init("", 1) != 1 || debugger.m_nState != Stopped) throw std::runtime_error("no session");
    }
    ~SynchronizeSetup() {
        KsxClose();
        SetTheApp(nullptr);
    }

    static sim::KestrixSim::Options Options() {
        sim::KestrixSim::Options options;
        options.sim.manualClock = true;
        options.sim.recordLimit = 64;
        return options;
    }

    // The datagram sizes of one Synchronize, request and reply per remote call.
    std::vector<RoundTrip> MeasureSizes() {
        kestrix.ClearRecord();
        debugger.Synchronize();
        std::vector<RoundTrip> trips;
        for (const auto& d : kestrix.Record().datagrams) {
            if (d.direction == sim::Direction::kIn) {
                trips.push_back({d.bytes.size(), 0});
            } else if (!trips.empty()) {
                trips.back().reply = d.bytes.size();
            }
        }
        return trips;
    }

    sim::KestrixSim kestrix;
    ksx::KsxContext context;
    ksx::KsxContext::Scope scope{context};
    AppContext app;
    CDebugger debugger;
};

int LoopbackSocket(sockaddr_in* bound) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("bind");
    socklen_t length = sizeof *bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(bound), &length);
    return fd;
}

// A peer thread that answers the i-th datagram with a datagram of trips[i % n].reply bytes.
class RawPeer {
public:
    explicit RawPeer(std::vector<RoundTrip> trips) : trips_(std::move(trips)) {
        fd_ = LoopbackSocket(&address_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~RawPeer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    const sockaddr_in& address() const { return address_; }

private:
    void Serve() {
        std::vector<std::uint8_t> buffer(2048), reply(2048, 0);
        std::size_t index = 0;
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            sockaddr_in from{};
            socklen_t length = sizeof from;
            if (::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length) < 0)
                continue;
            const std::size_t size = trips_[index++ % trips_.size()].reply;
            ::sendto(fd_, reply.data(), size, 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    }

    std::vector<RoundTrip> trips_;
    int fd_ = -1;
    sockaddr_in address_{};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::vector<RoundTrip>& SynchronizeSizes() {
    static std::vector<RoundTrip> sizes;
    return sizes;
}

// A client socket that makes the three round trips of one Synchronize against a RawPeer.
class RawClient {
public:
    explicit RawClient(const std::vector<RoundTrip>& trips) : trips_(trips), peer_(trips) {
        sockaddr_in self{};
        fd_ = LoopbackSocket(&self);
    }
    ~RawClient() { ::close(fd_); }
    void RoundTrips() {
        for (const RoundTrip& trip : trips_) {
            ::sendto(fd_, request_.data(), trip.request, 0, reinterpret_cast<const sockaddr*>(&peer_.address()),
                     sizeof(sockaddr_in));
            pollfd p{fd_, POLLIN, 0};
            ::poll(&p, 1, 5000);
            benchmark::DoNotOptimize(::recv(fd_, reply_.data(), reply_.size(), 0));
        }
    }

private:
    std::vector<RoundTrip> trips_;
    RawPeer peer_;
    int fd_ = -1;
    std::vector<std::uint8_t> request_ = std::vector<std::uint8_t>(2048, 0);
    std::vector<std::uint8_t> reply_ = std::vector<std::uint8_t>(2048);
};

void BM_RawUdpRoundTrips(benchmark::State& state) {
    RawClient raw(SynchronizeSizes());
    for (auto _ : state) raw.RoundTrips();
    state.counters["round_trips"] = static_cast<double>(SynchronizeSizes().size());
}

void BM_Synchronize(benchmark::State& state) {
    SynchronizeSetup setup;
    for (auto _ : state) {
        if (!setup.debugger.Synchronize()) {
            state.SkipWithError("Synchronize failed");
            break;
        }
    }
    state.counters["round_trips"] = 3;
}

// Both alternately in one loop, so that a change in the machine's load hits both alike; the time
// reported is the Synchronize's, the counter "ratio" divides it by the raw round trips'.
void BM_SynchronizeAgainstRaw(benchmark::State& state) {
    SynchronizeSetup setup;
    RawClient raw(SynchronizeSizes());
    using Clock = std::chrono::steady_clock;
    Clock::duration rawTotal{}, syncTotal{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        raw.RoundTrips();
        const auto t1 = Clock::now();
        setup.debugger.Synchronize();
        const auto t2 = Clock::now();
        rawTotal += t1 - t0;
        syncTotal += t2 - t1;
        state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
    }
    if (rawTotal.count() > 0)
        state.counters["ratio"] = static_cast<double>(syncTotal.count()) / static_cast<double>(rawTotal.count());
}

BENCHMARK(BM_RawUdpRoundTrips)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Synchronize)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_SynchronizeAgainstRaw)->UseManualTime()->MinTime(2.0);

// Keeps the real time per iteration of every benchmark for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
            times[run.benchmark_name()] = run.GetAdjustedRealTime();
            if (auto ratio = run.counters.find("ratio"); ratio != run.counters.end()) interleavedRatio = ratio->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
    double interleavedRatio = 0;
};

}  // namespace

int main(int argc, char** argv) {
    {
        SynchronizeSetup setup;
        SynchronizeSizes() = setup.MeasureSizes();
    }
    std::cout << "Synchronize of a stopped target:";
    for (const RoundTrip& trip : SynchronizeSizes()) std::cout << ' ' << trip.request << '/' << trip.reply;
    std::cout << " bytes (request/reply datagrams)\n";
    if (SynchronizeSizes().size() != 3) {
        std::cerr << "expected three round trips\n";
        return 1;
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    auto timeOf = [&](const std::string& prefix) {
        for (const auto& [name, time] : reporter.times)
            if (name.rfind(prefix, 0) == 0) return time;
        return 0.0;
    };
    const double raw = timeOf("BM_RawUdpRoundTrips");
    const double sync = timeOf("BM_Synchronize");
    std::cout << std::fixed << std::setprecision(2);
    if (raw > 0 && sync > 0) std::cout << "Synchronize / three raw round trips, separate runs = " << sync / raw << '\n';
    if (reporter.interleavedRatio > 0)
        std::cout << "Synchronize / three raw round trips, interleaved = " << reporter.interleavedRatio << '\n';
    return 0;
}
