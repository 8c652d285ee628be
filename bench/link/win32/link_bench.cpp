// link_bench on Windows (no Google Benchmark for mingw-w64 here): KsxReadState against the
// simulator's server (the one kestrix-sim.exe runs, in this process) beside a plain Windows Sockets
// round trip of the same sizes (13-byte request, 10-byte reply) on loopback, measured in the same
// run, interleaved sample by sample; it prints each median and their ratio.
#include <cstdio>
#include <string>

#include "bench/support/win32/interleaved_timing.h"
#include "bench/support/win32/winsock_echo.h"
#include "link/ksx.h"
#include "sim/kestrix_sim.h"

namespace {

constexpr int kCallsPerSample = 2000;
constexpr int kSamples = 9;

}  // namespace

int main() {
    WSADATA data{};
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return 1;
    sim::KestrixSim::Options options;
    options.sim.record = false;  // as the program runs it
    sim::KestrixSim kestrix(options);
    if (!kestrix.Start()) return 1;
    KsxSetOption("NODE=", "127.0.0.1");
    KsxSetOption("PORT=", std::to_string(kestrix.port()));
    if (KsxInit() != 0) {
        std::fprintf(stderr, "link_bench: KsxInit against the simulator failed\n");
        return 1;
    }
    bench::WinsockEcho echo(13, 10);
    const auto readState = [] {
        int state = 0;
        return KsxReadState(&state) == 0;
    };
    const auto medians = bench::InterleavedMedians(
        {[&] { return bench::MicrosecondsPerCall(readState, kCallsPerSample); },
         [&] { return bench::MicrosecondsPerCall([&] { return echo.RoundTrip(); }, kCallsPerSample); }},
        kSamples);
    if (medians.empty()) {
        std::fprintf(stderr, "link_bench: a call failed\n");
        return 1;
    }
    const double k = medians[0], r = medians[1];
    std::printf("KsxReadState against the simulator: %.1f us\n", k);
    std::printf("Winsock round trip:                  %.1f us\n", r);
    std::printf("ratio: %.3f (aim: at most 1.10)\n", k / r);
    KsxClose();
    kestrix.Stop();
    ::WSACleanup();
    return 0;
}
