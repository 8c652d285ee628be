/*
 * Runs a SimCore behind a UDP socket: one server thread receives datagrams, hands them to the core
 * and sends what the core has queued, while other threads change or read the core directly. The
 * mutex guards the core and the stop flag; sending and the capture callback happen after it is
 * released. A change that may queue output or move a deadline ends with a wake-up datagram, so the
 * server thread runs its timers again instead of sleeping out its timeout. Without Start the hooks
 * still act on the core, but no datagram is served.
 */
#include "sim/kestrix_sim.h"

#include <algorithm>
#include <cstring>

#include "platform/socket_system.h"

namespace sim {

namespace {

// The largest UDP datagram; anything is read whole, however long.
constexpr std::size_t kReceiveBuffer = 65536;
// A big socket receive buffer, so that bursts from a client are not lost before they are read.
constexpr int kSocketBuffer = 1 << 20;
// The longest the server thread sleeps without a timer, so a missed wake-up cannot hang it.
constexpr int kMaxPollMs = 200;

}  // namespace

KestrixSim::KestrixSim() : KestrixSim(Options{}) {}

// The core is built from the stored options, since the parameter has been moved from by then. The
// trace is set without the lock because no other thread exists yet.
KestrixSim::KestrixSim(Options options) : options_(std::move(options)) {
    core_ = std::make_unique<SimCore>(options_.sim);
    if (options_.trace) core_->recorder().SetTrace(options_.trace);
}

KestrixSim::~KestrixSim() { Stop(); }

bool KestrixSim::Start(std::string* error) {
    // Common exit for failures: undoes whatever had been set up so far and returns false. Callers
    // build the reason, with the last socket error in it, before this runs, so closing the sockets
    // cannot overwrite that error.
    auto fail = [&](const std::string& reason) {
        if (error) *error = reason;
        platform::CloseSocket(socket_);
        platform::CloseSocket(otherSocket_);
        platform::CloseSocket(wakeFd_);
        socket_ = otherSocket_ = wakeFd_ = platform::kNoSocket;
        if (socketsStarted_) platform::StopSockets();
        socketsStarted_ = false;
        return false;
    };
    const auto lastError = [] { return platform::SocketErrorText(platform::LastSocketError()); };
    if (!platform::StartSockets()) return fail("cannot start the socket library: " + lastError());
    socketsStarted_ = true;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options_.port);
    // Only a numeric dotted address passes; a name such as "localhost" fails here, as no lookup is
    // made.
    if (::inet_pton(AF_INET, options_.bindAddress.c_str(), &address.sin_addr) != 1)
        return fail("bad IPv4 address '" + options_.bindAddress + "'");
    socket_ = platform::OpenSocket(SOCK_DGRAM);
    if (socket_ == platform::kNoSocket) return fail("cannot create socket: " + lastError());
    // The results are not checked: if the system refuses these sizes, the start goes on with the
    // sizes it has.
    platform::SetSocketOption(socket_, SOL_SOCKET, SO_RCVBUF, kSocketBuffer);
    platform::SetSocketOption(socket_, SOL_SOCKET, SO_SNDBUF, kSocketBuffer);
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return fail("cannot bind " + options_.bindAddress + ":" + std::to_string(options_.port) + ": " + lastError());
    // With port 0 the system chooses at bind, so the real port must be read back. `address` then
    // holds it, and serves below as the base for the second socket and as the target of the wake
    // socket.
    socklen_t length = sizeof address;
    if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return fail("cannot read the bound port: " + lastError());
    port_ = ntohs(address.sin_port);
    sockaddr_in other = address;
    other.sin_port = 0;
    otherSocket_ = platform::OpenSocket(SOCK_DGRAM);
    // getsockname overwrites the length, so it is set again before each use.
    length = sizeof other;
    if (otherSocket_ == platform::kNoSocket ||
        !platform::SetSocketOption(otherSocket_, SOL_SOCKET, SO_SNDBUF, kSocketBuffer) ||
        ::bind(otherSocket_, reinterpret_cast<sockaddr*>(&other), sizeof other) != 0 ||
        ::getsockname(otherSocket_, reinterpret_cast<sockaddr*>(&other), &length) != 0)
        return fail("cannot make the second socket: " + lastError());
    otherPort_ = ntohs(other.sin_port);
    // The server thread waits on its one socket; other threads wake it with a datagram from a socket
    // of their own, which it knows by its source and passes over.
    wakeFd_ = platform::OpenSocket(SOCK_DGRAM, true);
    if (wakeFd_ == platform::kNoSocket) return fail("cannot create the wake socket: " + lastError());
    sockaddr_in self = address;
    // A socket bound to all interfaces has no usable destination address of its own; loopback
    // reaches it.
    if (self.sin_addr.s_addr == htonl(INADDR_ANY)) self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in wakeAddress{};
    length = sizeof wakeAddress;
    // Connecting a UDP socket sends nothing. It fixes the destination, so Wake need not give one,
    // and makes the system choose the local address and port by which Serve recognises wake-ups.
    if (::connect(wakeFd_, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
        ::getsockname(wakeFd_, reinterpret_cast<sockaddr*>(&wakeAddress), &length) != 0)
        return fail("cannot set up the wake socket: " + lastError());
    wakeSource_ = Endpoint{ntohl(wakeAddress.sin_addr.s_addr), ntohs(wakeAddress.sin_port)};
    // Comes last because Serve reads the sockets, ports, options and wake source without the lock;
    // they must be final before the thread exists.
    thread_ = std::thread([this] { Serve(); });
    return true;
}

// The order matters: flag, wake, join, and only then close, because Serve uses the sockets until
// it returns. A second call finds no joinable thread and the handles already reset.
void KestrixSim::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    Wake();
    if (thread_.joinable()) thread_.join();
    platform::CloseSocket(socket_);
    platform::CloseSocket(otherSocket_);
    platform::CloseSocket(wakeFd_);
    socket_ = otherSocket_ = wakeFd_ = platform::kNoSocket;
    if (socketsStarted_) platform::StopSockets();
    socketsStarted_ = false;
}

void KestrixSim::Wake() {
    // Before Start and after Stop there is nobody to wake, so the hooks can call this regardless.
    if (wakeFd_ == platform::kNoSocket) return;
    const std::uint8_t one = 1;
    // The byte's value is irrelevant, as Serve discards the datagram by its source.
    platform::SendDatagram(wakeFd_, &one, sizeof one, nullptr);
}

void KestrixSim::Serve() {
    std::vector<std::uint8_t> buffer(kReceiveBuffer);
    Endpoint local{0, port_};
    in_addr bound{};
    if (::inet_pton(AF_INET, options_.bindAddress.c_str(), &bound) == 1) local.address = ntohl(bound.s_addr);
    bool fromOtherPort = false;
    // Called without the lock. The port choice was copied under the lock together with the batch,
    // so one batch leaves from one port. Capture sees only datagrams the system accepted.
    auto send = [this, &local, &fromOtherPort](const std::vector<Datagram>& datagrams) {
        const platform::SocketHandle from = fromOtherPort ? otherSocket_ : socket_;
        const Endpoint self{local.address, fromOtherPort ? otherPort_ : port_};
        for (const Datagram& datagram : datagrams) {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(datagram.peer.port);
            to.sin_addr.s_addr = htonl(datagram.peer.address);
            const long sent = platform::SendDatagram(from, datagram.bytes.data(), datagram.bytes.size(), &to);
            if (sent >= 0 && options_.capture) options_.capture(true, self, datagram.peer, datagram.bytes);
        }
    };
    // One blocking receive per datagram, bounded by the next timer: no poll, no draining.
    int receiveTimeout = -1;
    std::vector<Datagram> out;
    while (true) {
        std::optional<Clock::time_point> deadline;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
            core_->RunTimers(Clock::now());
            core_->TakeOutgoing(&out);
            deadline = core_->NextDeadline();
            fromOtherPort = core_->AnswersFromAnotherPort();
        }
        send(out);
        int timeout = kMaxPollMs;
        if (deadline) {
            // Rounded up: 0.4 ms left becomes 1 ms, where rounding down would give 0 and spin
            // until the deadline. A past deadline is negative and becomes 0; 350 ms becomes 200.
            // Clamping comes before the narrowing to int.
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            timeout = static_cast<int>(std::clamp<long long>(wait, 0, kMaxPollMs));
        }
        // Zero needs its own path, since a socket receive timeout of zero conventionally means
        // waiting without limit.
        const bool dontWait = timeout == 0;
        // The option is set only when the value changes, and remembered only on success, so a
        // refused setting is tried again on a later pass.
        if (!dontWait && timeout != receiveTimeout &&
            platform::SetReceiveTimeout(socket_, std::chrono::milliseconds(timeout)))
            receiveTimeout = timeout;
        sockaddr_in from{};
        const long n = platform::ReceiveDatagram(socket_, buffer.data(), buffer.size(), dontWait, &from);
        // The timer's time, or a signal; or (Windows) an earlier reply that met a closed port.
        if (n < 0 || static_cast<std::size_t>(n) > buffer.size()) continue;
        const Endpoint peer{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
        // Going back to the top is all a wake-up has to do: timers, output and deadline are looked
        // at again there. It reaches neither the capture nor the core.
        if (peer == wakeSource_) continue;
        if (options_.capture)
            options_.capture(false, local, peer,
                             std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
        {
            // Stop may have set the flag during the receive; the datagram is then dropped
            // unanswered.
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
            core_->HandleDatagram(peer, std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)),
                                  Clock::now());
            core_->TakeOutgoing(&out);
            fromOtherPort = core_->AnswersFromAnotherPort();
        }
        send(out);
    }
}

bool KestrixSim::AddFault(std::string_view spec, std::string* error) {
    auto fault = ParseFault(spec, error);
    if (!fault) return false;
    AddFault(*fault);
    return true;
}

// The lock is released before the wake-up, so the server thread does not wake only to block on it.
void KestrixSim::AddFault(const Fault& fault) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        core_->AddFault(fault, Clock::now());
    }
    Wake();
}

void KestrixSim::ClearFaults() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        core_->ClearFaults();
    }
    Wake();
}

// No wake-up here: the server thread meets the new setting when it next takes the lock.
void KestrixSim::SetSilent(bool silent) {
    std::lock_guard<std::mutex> lock(mutex_);
    core_->SetSilent(silent);
}

void KestrixSim::Restart() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        core_->Restart();
    }
    Wake();
}

// The core advances on the caller's thread; only sending what comes of it is left to the server
// thread.
void KestrixSim::AdvanceClock(int lines) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        core_->AdvanceClock(lines, Clock::now());
    }
    Wake();
}

// Polls every 2 ms, sleeping without the lock so that the server thread can make progress. The
// state is tested before the time, so a zero timeout still gets one look. A state that comes and
// goes between two looks is missed.
bool KestrixSim::WaitForState(RunState state, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (true) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (core_->model().target().state() == state) return true;
        }
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Polls like WaitForState. `count` is a total, not a number of new calls: with 3 calls already in
// the record, waiting for 3 returns at once.
bool KestrixSim::WaitForCalls(std::size_t count, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (true) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (core_->recorder().CallCount() >= count) return true;
        }
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Leaves the target itself alone, so WaitForState and the snapshot's `state` still follow the real
// one. An empty optional clears the stored byte.
void KestrixSim::ForceRunStateByte(std::optional<std::uint8_t> value) {
    std::lock_guard<std::mutex> lock(mutex_);
    core_->model().ForceRunStateByte(value);
}

void KestrixSim::SetEmptySourceFile(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    core_->model().SetEmptySourceFile(on);
}

void KestrixSim::SetSelection(std::string file, int line) {
    std::lock_guard<std::mutex> lock(mutex_);
    core_->model().SetSelection(SourceLocation{std::move(file), line});
}

void KestrixSim::SetVariable(std::string_view name, std::string value) {
    std::lock_guard<std::mutex> lock(mutex_);
    core_->model().target().SetVariable(name, std::move(value));
}

void KestrixSim::SetMessage(Message message) {
    std::lock_guard<std::mutex> lock(mutex_);
    core_->model().SetMessage(std::move(message));
}

void KestrixSim::ExecuteCommandLine(std::string_view line) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        core_->model().ExecuteCommandLine(line);
        // The model knows nothing of the core's timers, so the core is told separately, under the
        // same lock, before the server thread can see the changed target.
        core_->TargetChanged(Clock::now());
    }
    Wake();
}

void KestrixSim::ForceState(RunState state) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        core_->model().target().ForceState(state);
        core_->TargetChanged(Clock::now());
    }
    Wake();
}

// Everything is copied under one lock, so the fields belong to the same moment, for example
// `state` and `pc`, and stay valid after the simulator moves on.
TargetSnapshot KestrixSim::Target() const {
    std::lock_guard<std::mutex> lock(mutex_);
    const KestrixModel& model = core_->model();
    // Qualified because inside this class plain `Target` names the member function.
    const sim::Target& target = model.target();
    TargetSnapshot snapshot;
    snapshot.state = target.state();
    snapshot.forcedRunStateByte = model.forcedRunStateByte();
    snapshot.pc = target.ProgramCounter();
    snapshot.location = target.Location();
    snapshot.callDepth = target.CallDepth();
    snapshot.breakpoints = target.Breakpoints();
    snapshot.counter = target.starts();
    snapshot.variables = target.Variables();
    snapshot.watches = model.watches();
    snapshot.message = model.message();
    snapshot.selection = model.selection();
    snapshot.attached = model.attached();
    return snapshot;
}

SessionInfo KestrixSim::Session() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return core_->session();
}

// The copy is made before the lock is released, so the caller can read it while calls go on being
// recorded.
RecordSnapshot KestrixSim::Record() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return core_->recorder().Snapshot();
}

void KestrixSim::ClearRecord() {
    std::lock_guard<std::mutex> lock(mutex_);
    core_->recorder().Clear();
}

}  // namespace sim
