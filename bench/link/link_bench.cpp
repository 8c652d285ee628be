// Remote calls on loopback against an in-process peer, each beside a raw UDP exchange of the same
// datagrams in the same run. The raw client is the plainest there is: send, then a blocking receive
// (no poll before it); the bare peer answers the same way.
//   KsxReadState          13-byte request, 10-byte reply      vs RawRoundTrip (aim: within 1.05x)
//   KsxReadMessageLarge   13-byte request, 16,640-byte reply  vs RawLargeTransfer (the same 12
//                         datagrams at packet length 1472, reassembled by the link; aim: 1.5x)
//   KsxReadStateAgainstSim  the same call against kestrix-sim vs KsxReadState against the bare
//                         peer (aim: the simulator adds at most 5%), without its record as the
//                         program runs it, and with it (...Recording) as tests run it
//   SimCoreReadState...   the simulator's core alone for that call (no sockets), vs RawRoundTrip
// At the end the ratios are printed.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/time.h>

#include "bench/support/ratio_reporter.h"
#include "link/ksx.h"
#include "link/ksx_context_impl.h"
#include "link/wire.h"
#include "sim/kestrix_sim.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kRawRequest = 0x40;  // not a protocol type: the peer answers with raw datagrams
constexpr std::size_t kPacketLength = 1472;

// A socket on 127.0.0.1 whose receives block for at most `timeoutMs`.
int BoundSocket(std::uint16_t* port, int timeoutMs = 5000) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int size = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) throw std::runtime_error("bind");
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    *port = ntohs(sa.sin_port);
    return fd;
}

Bytes Control(std::uint8_t type, std::uint16_t number, std::size_t length = wire::kControlSize) {
    Bytes p(length, 0);
    p[0] = type;
    wire::Put16(p.data() + 2, number);
    std::memcpy(p.data() + wire::kOffMagic, wire::kMagic, 8);
    return p;
}

// Reply messages cut into PKT_REPLY packets of kPacketLength from `number` on.
std::vector<Bytes> Cut(const Bytes& message, std::uint16_t number) {
    std::vector<Bytes> out;
    const std::size_t piece = kPacketLength - wire::kHeaderSize;
    for (std::size_t off = 0; off < message.size(); off += piece) {
        const std::size_t n = std::min(piece, message.size() - off);
        Bytes p{wire::PKT_REPLY, static_cast<std::uint8_t>(off + n < message.size() ? 1 : 0), 0, 0};
        wire::Put16(p.data() + 2, number++);
        p.insert(p.end(), message.begin() + static_cast<long>(off), message.begin() + static_cast<long>(off + n));
        out.push_back(std::move(p));
    }
    return out;
}

Bytes LargeMessage(std::uint8_t flags, std::uint8_t id) {
    Bytes m(wire::kMaxMessage, 'm');
    m[0] = flags;
    m[1] = m[2] = 0;
    m[3] = 0;
    m[4] = id;
    wire::Put16(m.data() + 5, 1);
    m[7] = m[8] = 0;
    m.back() = 0;
    return m;
}

// KESTRIX enough for the benchmarks, on its own thread: connect, sync, single-packet requests
// answered with numbered replies, and raw requests answered with the same datagrams unnumbered.
class BenchPeer {
public:
    BenchPeer() : fd_(BoundSocket(&port_, 50)), thread_([this] { Loop(); }) {}
    ~BenchPeer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }

private:
    void Loop() {
        std::vector<std::uint8_t> buffer(65536);
        while (!stop_) {
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            const ssize_t n =
                ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n < 4) continue;
            const auto send = [&](const Bytes& d) {
                ::sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
            };
            switch (buffer[0]) {
                case wire::PKT_CONNECT: send(Control(wire::PKT_CONNECT_OK, next_, static_cast<std::size_t>(n))); break;
                case wire::PKT_SYNC: send(Control(wire::PKT_SYNC_REPLY, next_)); break;
                case wire::PKT_REQUEST: {
                    const std::uint8_t sub = buffer[4 + wire::kReqOffSub];
                    const std::uint8_t id = buffer[4 + wire::kReqOffId];
                    const auto flags = static_cast<std::uint8_t>(wire::kToggleValid | toggle_);
                    toggle_ ^= wire::kToggleBit;
                    const Bytes message =
                        sub == wire::SUB_READ_MESSAGE && buffer[4 + wire::kReqOffCommand] == wire::CMD_MESSAGE
                            ? LargeMessage(flags, id)
                            : Bytes{flags, 0, 0, 0, id, 2};
                    const auto packets = Cut(message, next_);
                    next_ = static_cast<std::uint16_t>(next_ + packets.size());
                    for (const Bytes& p : packets) send(p);
                    break;
                }
                case kRawRequest:
                    for (const Bytes& p : buffer[1] == 0 ? small_ : large_) send(p);
                    break;
                default: break;
            }
        }
    }

    std::uint16_t port_ = 0;
    int fd_;
    std::atomic<bool> stop_{false};
    std::uint16_t next_ = 1000;
    std::uint8_t toggle_ = 0;
    const std::vector<Bytes> small_ = Cut(Bytes{0x08, 0, 0, 0, 1, 2}, 0);
    const std::vector<Bytes> large_ = Cut(LargeMessage(0x08, 1), 0);
    std::thread thread_;
};

BenchPeer& Peer() {
    static BenchPeer peer;
    return peer;
}

void Connect() {
    static bool connected = false;
    if (connected) return;
    KsxSetOption("NODE=", "127.0.0.1");
    KsxSetOption("PORT=", std::to_string(Peer().port()));
    KsxSetOption("PACKLEN=", std::to_string(kPacketLength));
    if (KsxInit() != 0) throw std::runtime_error("KsxInit: " + KsxLinkErrorText());
    connected = true;
}

// A raw client: sends one 13-byte datagram, receives `count` datagrams, each with one blocking
// recvfrom.
class RawClient {
public:
    RawClient() : fd_(BoundSocket(&port_)) {
        peer_.sin_family = AF_INET;
        peer_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        peer_.sin_port = htons(Peer().port());
    }
    ~RawClient() { ::close(fd_); }
    bool Exchange(bool large, std::size_t count) {
        std::uint8_t request[13] = {kRawRequest, static_cast<std::uint8_t>(large ? 1 : 0)};
        ::sendto(fd_, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&peer_), sizeof peer_);
        for (std::size_t i = 0; i < count; ++i) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            if (::recvfrom(fd_, buffer_, sizeof buffer_, 0, reinterpret_cast<sockaddr*>(&from), &len) <= 0)
                return false;
        }
        return true;
    }

private:
    std::uint16_t port_ = 0;
    int fd_;
    sockaddr_in peer_{};
    std::uint8_t buffer_[kPacketLength];
};

void RawRoundTrip(benchmark::State& state) {
    RawClient client;
    for (auto _ : state)
        if (!client.Exchange(false, 1)) state.SkipWithError("raw exchange failed");
}
BENCHMARK(RawRoundTrip)->UseRealTime();

void KsxReadStateRoundTrip(benchmark::State& state) {
    Connect();
    for (auto _ : state) {
        int runState = 0;
        if (KsxReadState(&runState) != 0) state.SkipWithError("KsxReadState failed");
        benchmark::DoNotOptimize(runState);
    }
}
BENCHMARK(KsxReadStateRoundTrip)->UseRealTime();

// kestrix-sim in-process, on its own context so that the bare peer's session stays as it is.
// `record`: the simulator keeps its record (as tests do) or not (as the program does).
void ReadStateAgainstSim(benchmark::State& state, sim::KestrixSim& kestrix, ksx::KsxContext& context, bool* connected) {
    ksx::KsxContext::Scope scope(context);
    if (!*connected) {
        KsxSetOption("NODE=", "127.0.0.1");
        KsxSetOption("PORT=", std::to_string(kestrix.port()));
        KsxSetOption("PACKLEN=", std::to_string(kPacketLength));
        if (KsxInit() != 0) return state.SkipWithError("KsxInit against kestrix-sim failed");
        *connected = true;
    }
    for (auto _ : state) {
        int runState = 0;
        if (KsxReadState(&runState) != 0) state.SkipWithError("KsxReadState failed");
        benchmark::DoNotOptimize(runState);
    }
}

sim::KestrixSim::Options SimOptions(bool record) {
    sim::KestrixSim::Options options;
    options.sim.record = record;
    return options;
}

void KsxReadStateAgainstSim(benchmark::State& state) {
    static sim::KestrixSim kestrix(SimOptions(false));
    static bool started = kestrix.Start();
    static ksx::KsxContext context;
    static bool connected = false;
    if (!started) return state.SkipWithError("kestrix-sim did not start");
    ReadStateAgainstSim(state, kestrix, context, &connected);
}
BENCHMARK(KsxReadStateAgainstSim)->UseRealTime();

void KsxReadStateAgainstSimRecording(benchmark::State& state) {
    static sim::KestrixSim kestrix(SimOptions(true));
    static bool started = kestrix.Start();
    static ksx::KsxContext context;
    static bool connected = false;
    if (!started) return state.SkipWithError("kestrix-sim did not start");
    ReadStateAgainstSim(state, kestrix, context, &connected);
}
BENCHMARK(KsxReadStateAgainstSimRecording)->UseRealTime();

// The simulator's core alone, no sockets: one KsxReadState request in, its reply out, with and
// without the record. Beside RawRoundTrip this is the share of a round trip the simulator adds.
void SimCoreReadState(benchmark::State& state, bool record) {
    sim::SimOptions options;
    options.manualClock = true;
    options.record = record;
    sim::SimCore core(options);
    const sim::Endpoint client{0x7F000001, 40000};
    std::vector<std::uint8_t> control(wire::kControlSize, 0);
    std::memcpy(control.data() + wire::kOffMagic, wire::kMagic, sizeof wire::kMagic);
    control.resize(kPacketLength);
    control[wire::kOffType] = wire::PKT_CONNECT;
    core.HandleDatagram(client, control, sim::Clock::now());
    control.resize(wire::kControlSize);
    control[wire::kOffType] = wire::PKT_SYNC;
    std::uint16_t number = 100;
    wire::Put16(control.data() + wire::kOffNumber, number);
    core.HandleDatagram(client, control, sim::Clock::now());
    std::vector<sim::Datagram> out;
    core.TakeOutgoing(&out);
    std::vector<std::uint8_t> request(wire::kHeaderSize + wire::kReqHeader, 0);
    request[wire::kOffType] = wire::PKT_REQUEST;
    request[wire::kOffFlag] = wire::kFlagLast;
    request[wire::kHeaderSize + wire::kReqOffSize] = 2;
    request[wire::kHeaderSize + wire::kReqOffCommand] = wire::CMD_TARGET;
    request[wire::kHeaderSize + wire::kReqOffSub] = wire::SUB_READ_STATE;
    std::uint8_t id = 0;
    for (auto _ : state) {
        wire::Put16(request.data() + wire::kOffNumber, number++);
        request[wire::kHeaderSize + wire::kReqOffId] = ++id;
        core.HandleDatagram(client, request, sim::Clock::now());
        core.TakeOutgoing(&out);
        if (out.size() != 1) return state.SkipWithError("no reply");
        benchmark::DoNotOptimize(out.front().bytes.data());
    }
}
void SimCoreReadStateNoRecord(benchmark::State& state) { SimCoreReadState(state, false); }
void SimCoreReadStateRecording(benchmark::State& state) { SimCoreReadState(state, true); }
BENCHMARK(SimCoreReadStateNoRecord);
BENCHMARK(SimCoreReadStateRecording);

void RawLargeTransfer(benchmark::State& state) {
    RawClient client;
    const std::size_t count = (wire::kMaxMessage + kPacketLength - 5) / (kPacketLength - 4);
    for (auto _ : state)
        if (!client.Exchange(true, count)) state.SkipWithError("raw transfer failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wire::kMaxMessage));
}
BENCHMARK(RawLargeTransfer)->UseRealTime();

void KsxReadMessageLarge(benchmark::State& state) {
    Connect();
    std::string text;
    for (auto _ : state) {
        std::uint16_t type = 0;
        if (KsxReadMessage(&text, &type) != 0) state.SkipWithError("KsxReadMessage failed");
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wire::kMaxMessage));
}
BENCHMARK(KsxReadMessageLarge)->UseRealTime();

// A flood of one-byte datagrams from another port at the link's own port, paced to `perSecond`,
// for as long as the object lives.
class Flood {
public:
    explicit Flood(std::uint16_t target, int perSecond) : fd_(BoundSocket(&port_)) {
        to_.sin_family = AF_INET;
        to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to_.sin_port = htons(target);
        thread_ = std::thread([this, perSecond] { Loop(perSecond); });
    }
    ~Flood() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    double Rate() const { return seconds_ > 0 ? static_cast<double>(sent_) / seconds_ : 0; }

private:
    void Loop(int perSecond) {
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        const std::uint8_t junk = 0x01;
        while (!stop_) {
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            const auto due = static_cast<std::uint64_t>(elapsed * perSecond);
            while (sent_ < due)
                if (::sendto(fd_, &junk, 1, 0, reinterpret_cast<sockaddr*>(&to_), sizeof to_) == 1) ++sent_;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            seconds_ = std::chrono::duration<double>(Clock::now() - start).count();
        }
    }

    std::uint16_t port_ = 0;
    int fd_;
    sockaddr_in to_{};
    std::atomic<bool> stop_{false};
    std::uint64_t sent_ = 0;
    double seconds_ = 0;
    std::thread thread_;
};

// KsxReadState while another port floods the link with 20,000 datagrams a second, for at least 30 s
// (--benchmark_filter=Flood --benchmark_min_time=30s). A call that fails would cost the session;
// the aim is 0 of them.
void KsxReadStateUnderFlood(benchmark::State& state) {
    Connect();
    std::int64_t failed = 0;
    double rate = 0;
    {
        Flood flood(ksx::KsxContext::Current().impl().link.LocalPort(), static_cast<int>(state.range(0)));
        for (auto _ : state) {
            int runState = 0;
            if (KsxReadState(&runState) != 0) ++failed;
        }
        rate = flood.Rate();
    }
    state.counters["calls_failed"] = static_cast<double>(failed);
    state.counters["foreign_per_s"] = rate;
}
BENCHMARK(KsxReadStateUnderFlood)->Arg(20000)->UseRealTime()->MinTime(30);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter(
        {{"KsxReadStateRoundTrip/real_time", "RawRoundTrip/real_time"},
         {"KsxReadMessageLarge/real_time", "RawLargeTransfer/real_time"},
         {"KsxReadStateAgainstSim/real_time", "KsxReadStateRoundTrip/real_time"},
         {"KsxReadStateAgainstSimRecording/real_time", "KsxReadStateRoundTrip/real_time"},
         {"SimCoreReadStateNoRecord", "RawRoundTrip/real_time"},
         {"SimCoreReadStateRecording", "RawRoundTrip/real_time"},
         {"KsxReadStateUnderFlood/20000/min_time:30.000/real_time", "RawRoundTrip/real_time"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    KsxClose();
    benchmark::Shutdown();
    return 0;
}
