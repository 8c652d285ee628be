// link_bench on Windows (no Google Benchmark for mingw-w64 here): KsxReadState against the
// simulator's server (the one kestrix-sim.exe runs, in this process) beside a plain Windows Sockets
// round trip of the same sizes (13-byte request, 10-byte reply) on loopback, measured in the same
// run, interleaved sample by sample; it prints each median and their ratio.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "link/ksx.h"
#include "sim/kestrix_sim.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCallsPerSample = 2000;
constexpr int kSamples = 9;

// A plain echo on loopback: a server thread answers each 13-byte datagram with 10 bytes.
class WinsockEcho {
public:
    WinsockEcho() {
        server_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        client_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(server_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        int length = sizeof address;
        ::getsockname(server_, reinterpret_cast<sockaddr*>(&address), &length);
        ::connect(client_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        thread_ = std::thread([this] {
            char buffer[64];
            for (;;) {
                sockaddr_in from{};
                int fromLength = sizeof from;
                const int n =
                    ::recvfrom(server_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
                if (n <= 0 || stop_) return;
                ::sendto(server_, buffer, 10, 0, reinterpret_cast<sockaddr*>(&from), fromLength);
            }
        });
    }
    ~WinsockEcho() {
        stop_ = true;
        ::send(client_, "x", 1, 0);
        thread_.join();
        ::closesocket(client_);
        ::closesocket(server_);
    }
    bool RoundTrip() {
        char request[13] = {}, reply[64];
        return ::send(client_, request, sizeof request, 0) == sizeof request &&
               ::recv(client_, reply, sizeof reply, 0) == 10;
    }

private:
    SOCKET server_, client_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

template <class Call>
double MicrosecondsPerCall(Call call) {
    const auto start = Clock::now();
    for (int i = 0; i < kCallsPerSample; ++i)
        if (!call()) return -1;
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kCallsPerSample;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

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
    WinsockEcho echo;
    const auto readState = [] {
        int state = 0;
        return KsxReadState(&state) == 0;
    };
    MicrosecondsPerCall(readState);  // warm both paths up
    MicrosecondsPerCall([&] { return echo.RoundTrip(); });
    std::vector<double> ksx, raw;
    for (int sample = 0; sample < kSamples; ++sample) {
        ksx.push_back(MicrosecondsPerCall(readState));
        raw.push_back(MicrosecondsPerCall([&] { return echo.RoundTrip(); }));
        if (ksx.back() < 0 || raw.back() < 0) {
            std::fprintf(stderr, "link_bench: a call failed\n");
            return 1;
        }
    }
    const double k = Median(ksx), r = Median(raw);
    std::printf("KsxReadState against the simulator: %.1f us\n", k);
    std::printf("Winsock round trip:                  %.1f us\n", r);
    std::printf("ratio: %.3f (aim: at most 1.10)\n", k / r);
    KsxClose();
    kestrix.Stop();
    ::WSACleanup();
    return 0;
}
