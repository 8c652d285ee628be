/*
 * Stands in for the network with queues and counters in memory, so the link can run without real
 * sockets. The transport and the ports it opens share one State: Deliver queues a datagram that a
 * later ReceiveFrom on any port hands out, while SendTo records the outgoing datagram and passes
 * it to the responder, which may answer by calling Deliver. Faults set beforehand make chosen
 * calls fail with a chosen error. Time plays no part, as a receive on an empty queue reports a
 * timeout at once.
 */
#include "link/memory_transport.h"

#include <algorithm>
#include <cstring>

#include "link/socket_errors.h"

namespace ksx {

// Held by shared_ptr in the transport and in each port, so a port stays usable after its transport
// is destroyed. The mutex is not recursive: code holding it must not call another method that
// locks it.
struct MemoryTransport::State {
    mutable std::mutex mutex;
    Faults faults;
    // Copied into a port when it is constructed, so a change reaches only ports opened afterwards.
    int initialReceiveBuffer = 212992;
    int initialSendBuffer = 212992;
    std::map<std::string, std::array<std::uint8_t, 4>> hosts;
    std::map<std::array<std::uint8_t, 4>, std::string> names;
    std::deque<Datagram> inbound;
    std::vector<Datagram> sent;
    std::function<void(const Datagram&)> responder;
    int startups = 0;
    int cleanups = 0;
    int openPorts = 0;
    // Error of a failed OpenPort only; each port keeps its own error for its own calls.
    int lastError = 0;
    std::vector<std::pair<SocketBuffer, int>> bufferSizesSet;
    std::deque<std::chrono::microseconds> receiveWaits;
    std::vector<Endpoint> connects;
};

namespace {

// Only the bound flag, the buffer sizes and the last error belong to the single port; datagrams,
// faults and records are common to all ports of the transport.
class MemoryPort final : public DatagramPort {
public:
    explicit MemoryPort(std::shared_ptr<MemoryTransport::State> state) : state_(std::move(state)) {
        std::lock_guard lock(state_->mutex);
        receiveBuffer_ = state_->initialReceiveBuffer;
        sendBuffer_ = state_->initialSendBuffer;
        ++state_->openPorts;
    }
    ~MemoryPort() override {
        std::lock_guard lock(state_->mutex);
        --state_->openPorts;
    }
    MemoryPort(const MemoryPort&) = delete;
    MemoryPort& operator=(const MemoryPort&) = delete;

    bool Bind() override {
        std::lock_guard lock(state_->mutex);
        if (state_->faults.bindError != 0) return Fail(state_->faults.bindError);
        bound_ = true;
        return true;
    }

    std::optional<std::uint16_t> LocalPort() override {
        std::lock_guard lock(state_->mutex);
        if (state_->faults.localPortError != 0) {
            Fail(state_->faults.localPortError);
            return std::nullopt;
        }
        // An unbound port reports 0 as a success, not as an error.
        return bound_ ? MemoryTransport::kLocalPort : 0;
    }

    // Only records the peer. SendTo still uses its own destination, and ReceiveFrom does not
    // filter by source, so datagrams from other endpoints still reach the caller.
    bool Connect(const Endpoint& peer) override {
        std::lock_guard lock(state_->mutex);
        if (state_->faults.connectError != 0) return Fail(state_->faults.connectError);
        state_->connects.push_back(peer);
        return true;
    }

    bool Untie() override {
        std::lock_guard lock(state_->mutex);
        // A default Endpoint in the connect record marks the untie, which keeps its order among
        // the connects visible.
        state_->connects.push_back(Endpoint{});
        return true;
    }

    std::optional<int> BufferSize(SocketBuffer which) override {
        std::lock_guard lock(state_->mutex);
        if (state_->faults.bufferSizeUnreadable) {
            Fail(WSAENOTSOCK);
            return std::nullopt;
        }
        return which == SocketBuffer::kReceive ? receiveBuffer_ : sendBuffer_;
    }

    bool SetBufferSize(SocketBuffer which, int bytes) override {
        std::lock_guard lock(state_->mutex);
        const bool fails =
            which == SocketBuffer::kReceive ? state_->faults.setReceiveBufferFails : state_->faults.setSendBufferFails;
        if (fails) return Fail(WSAENOBUFS);
        // Only successful changes are recorded, and the size is kept exactly as given, without
        // rounding or limits.
        state_->bufferSizesSet.emplace_back(which, bytes);
        (which == SocketBuffer::kReceive ? receiveBuffer_ : sendBuffer_) = bytes;
        return true;
    }

    std::optional<std::size_t> SendTo(const Endpoint& to, std::span<const std::uint8_t> bytes) override {
        std::function<void(const MemoryTransport::Datagram&)> responder;
        MemoryTransport::Datagram datagram{to, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
        std::size_t reported = bytes.size();
        {
            std::lock_guard lock(state_->mutex);
            auto& faults = state_->faults;
            // Counts down to a lasting failure: with 2, two sends succeed and the third and later
            // ones fail until SetFaults is called again. A negative value means no limit.
            if (faults.sendsBeforeFailure == 0) {
                Fail(WSAENOBUFS);
                return std::nullopt;
            }
            if (faults.sendsBeforeFailure > 0) --faults.sendsBeforeFailure;
            // Shortens only the reported count: with a limit of 10, a 16-byte datagram reports 10
            // but is recorded and passed to the responder whole.
            if (faults.sendLimit) reported = std::min(reported, *faults.sendLimit);
            state_->sent.push_back(datagram);
            responder = state_->responder;
        }
        // Called on a copy after the lock is released, because a responder that calls Deliver
        // would otherwise deadlock on the same mutex.
        if (responder) responder(datagram);
        return reported;
    }

    Received ReceiveFrom(std::span<std::uint8_t> buffer, std::chrono::microseconds timeout) override {
        std::lock_guard lock(state_->mutex);
        state_->receiveWaits.push_back(timeout);
        // Drops the oldest entry so that a long polling loop cannot grow the record without bound.
        if (state_->receiveWaits.size() > MemoryTransport::kReceiveWaitsKept) state_->receiveWaits.pop_front();
        // Checked before the queue, so waiting datagrams stay there and can be received once the
        // fault is cleared.
        if (state_->faults.receiveError != 0) {
            Fail(state_->faults.receiveError);
            return {Received::Kind::kError, 0, {}};
        }
        if (state_->inbound.empty()) return {Received::Kind::kTimeout, 0, {}};
        MemoryTransport::Datagram datagram = std::move(state_->inbound.front());
        state_->inbound.pop_front();
        const std::size_t stored = std::min(buffer.size(), datagram.bytes.size());
        if (stored > 0) std::memcpy(buffer.data(), datagram.bytes.data(), stored);
        // Gives the full length even when the copy was cut: 2000 bytes into a 1472-byte buffer
        // store 1472 and report 2000, which lets the caller detect the cut. The rest is lost,
        // since the datagram has already left the queue.
        return {Received::Kind::kDatagram, datagram.bytes.size(), datagram.peer};
    }

    int LastError() const override { return lastError_; }

private:
    // Returns false so that bool methods can fail in one statement. Later successes do not clear
    // the code.
    bool Fail(int code) {
        lastError_ = code;
        return false;
    }

    std::shared_ptr<MemoryTransport::State> state_;
    bool bound_ = false;
    int receiveBuffer_ = 0;
    int sendBuffer_ = 0;
    int lastError_ = 0;
};

}  // namespace

MemoryTransport::MemoryTransport() : state_(std::make_shared<State>()) {}

// Replaces the whole set, so faults left at their defaults in the argument are switched off and
// the send countdown restarts.
void MemoryTransport::SetFaults(const Faults& faults) {
    std::lock_guard lock(state_->mutex);
    state_->faults = faults;
}

void MemoryTransport::SetInitialBufferSizes(int receive, int send) {
    std::lock_guard lock(state_->mutex);
    state_->initialReceiveBuffer = receive;
    state_->initialSendBuffer = send;
}

void MemoryTransport::AddHost(const std::string& name, std::array<std::uint8_t, 4> address) {
    std::lock_guard lock(state_->mutex);
    state_->hosts[name] = address;
}

// Independent of AddHost: a name added there has no reverse look-up until it is added here too.
void MemoryTransport::AddHostName(std::array<std::uint8_t, 4> address, const std::string& name) {
    std::lock_guard lock(state_->mutex);
    state_->names[address] = name;
}

void MemoryTransport::Deliver(const Endpoint& from, std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(state_->mutex);
    state_->inbound.push_back({from, std::move(bytes)});
}

void MemoryTransport::SetResponder(std::function<void(const Datagram&)> responder) {
    std::lock_guard lock(state_->mutex);
    state_->responder = std::move(responder);
}

std::vector<MemoryTransport::Datagram> MemoryTransport::Sent() const {
    std::lock_guard lock(state_->mutex);
    return state_->sent;
}

std::size_t MemoryTransport::Pending() const {
    std::lock_guard lock(state_->mutex);
    return state_->inbound.size();
}

int MemoryTransport::Startups() const {
    std::lock_guard lock(state_->mutex);
    return state_->startups;
}

int MemoryTransport::Cleanups() const {
    std::lock_guard lock(state_->mutex);
    return state_->cleanups;
}

std::vector<std::pair<SocketBuffer, int>> MemoryTransport::BufferSizesSet() const {
    std::lock_guard lock(state_->mutex);
    return state_->bufferSizesSet;
}

std::vector<Endpoint> MemoryTransport::Connects() const {
    std::lock_guard lock(state_->mutex);
    return state_->connects;
}

std::vector<std::chrono::microseconds> MemoryTransport::ReceiveWaits() const {
    std::lock_guard lock(state_->mutex);
    return {state_->receiveWaits.begin(), state_->receiveWaits.end()};
}

int MemoryTransport::OpenPorts() const {
    std::lock_guard lock(state_->mutex);
    return state_->openPorts;
}

bool MemoryTransport::Startup() {
    std::lock_guard lock(state_->mutex);
    if (state_->faults.startupFails) return false;
    ++state_->startups;
    return true;
}

void MemoryTransport::Cleanup() {
    std::lock_guard lock(state_->mutex);
    ++state_->cleanups;
}

std::unique_ptr<DatagramPort> MemoryTransport::OpenPort() {
    {
        // This scope must end before the port is constructed, because the MemoryPort constructor
        // locks the same mutex.
        std::lock_guard lock(state_->mutex);
        if (state_->faults.openError != 0) {
            state_->lastError = state_->faults.openError;
            return nullptr;
        }
    }
    return std::make_unique<MemoryPort>(state_);
}

Resolved MemoryTransport::ResolveHost(const std::string& name) {
    std::lock_guard lock(state_->mutex);
    Resolved result;
    // Matches the exact text, including case. The port number in the result stays at the Endpoint
    // default for the caller to fill in.
    auto it = state_->hosts.find(name);
    if (it == state_->hosts.end()) {
        result.error = WSAHOST_NOT_FOUND;
    } else {
        Endpoint endpoint;
        endpoint.address = it->second;
        result.address = endpoint;
    }
    return result;
}

std::optional<std::string> MemoryTransport::HostNameOf(const std::array<std::uint8_t, 4>& address) {
    std::lock_guard lock(state_->mutex);
    auto it = state_->names.find(address);
    if (it == state_->names.end()) return std::nullopt;
    return it->second;
}

int MemoryTransport::LastError() const {
    std::lock_guard lock(state_->mutex);
    return state_->lastError;
}

}  // namespace ksx
