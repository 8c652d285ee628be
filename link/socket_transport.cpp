#include "link/socket_transport.h"

#include <cstring>

#include "link/ksx.h"
#include "link/socket_errors.h"
#include "link/wait_interrupt.h"
#include "platform/socket_system.h"

namespace ksx {
namespace {

// The address bytes are already in network order and are copied as they stand; only the port is
// swapped, so 5000 (0x1388) goes out as 0x13, 0x88.
sockaddr_in ToSockaddr(const Endpoint& endpoint) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    std::memcpy(&sa.sin_addr.s_addr, endpoint.address.data(), 4);
    sa.sin_port = htons(endpoint.port);
    return sa;
}

// The system reports what an earlier datagram met on its way (ICMP port or host unreachable) at the
// next call. An absent KESTRIX is found by waiting, as on an unconnected socket, so these reports are
// passed over.
bool IsLateReport(int code) { return platform::IsUnreachableReport(code); }

Endpoint FromSockaddr(const sockaddr_in& sa) {
    Endpoint endpoint;
    std::memcpy(endpoint.address.data(), &sa.sin_addr.s_addr, 4);
    endpoint.port = ntohs(sa.sin_port);
    return endpoint;
}

class SocketPort final : public DatagramPort {
public:
    explicit SocketPort(platform::SocketHandle fd) : fd_(fd) { RegisterInterruptibleSocket(fd_); }
    ~SocketPort() override {
        UnregisterInterruptibleSocket(fd_);
        platform::CloseSocket(fd_);
    }
    SocketPort(const SocketPort&) = delete;
    SocketPort& operator=(const SocketPort&) = delete;

    bool Bind() override {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_ANY);
        // Port 0 lets the system choose a free port; LocalPort tells which.
        sa.sin_port = 0;
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return Fail();
        return true;
    }

    std::optional<std::uint16_t> LocalPort() override {
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
            Fail();
            return std::nullopt;
        }
        return ntohs(sa.sin_port);
    }

    std::optional<int> BufferSize(SocketBuffer which) override {
        int value = 0;
        if (!platform::GetSocketOption(fd_, SOL_SOCKET, Option(which), &value)) {
            Fail();
            return std::nullopt;
        }
        return value;
    }

    bool SetBufferSize(SocketBuffer which, int bytes) override {
        if (!platform::SetSocketOption(fd_, SOL_SOCKET, Option(which), bytes)) return Fail();
        return true;
    }

    // Sends nothing: it fixes the peer, after which the system drops datagrams from other sources.
    // The peer is remembered only on success, because SendTo picks its system call by it.
    bool Connect(const Endpoint& peer) override {
        const sockaddr_in sa = ToSockaddr(peer);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return Fail();
        connected_ = peer;
        return true;
    }

    bool Untie() override {
        const auto port = LocalPort();
        if (!port) return false;
        if (!platform::DropDefaultPeer(fd_)) return Fail();
        connected_.reset();
        // Some systems let an untied socket's port go when the system chose it: take it back.
        const auto now = LocalPort();
        if (now && *now == *port) return true;
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_ANY);
        sa.sin_port = htons(*port);
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return Fail();
        return true;
    }

    std::optional<std::size_t> SendTo(const Endpoint& to, std::span<const std::uint8_t> bytes) override {
        const sockaddr_in sa = ToSockaddr(to);
        bool retried = false;
        for (;;) {
            const long n = platform::SendDatagram(fd_, bytes.data(), bytes.size(), connected_ == to ? nullptr : &sa);
            if (n >= 0) return static_cast<std::size_t>(n);
            const int error = platform::LastSocketError();
            if (!platform::IsInterruptedError(error) && !(IsLateReport(error) && !retried)) {
                Fail(error);
                return std::nullopt;
            }
            if (IsLateReport(error)) retried = true;
        }
    }

    // One system call per datagram: the wait is the socket's receive timeout, set again only when it
    // changes (the link's waits are few and fixed), and a zero timeout looks without waiting.
    Received ReceiveFrom(std::span<std::uint8_t> buffer, std::chrono::microseconds timeout) override {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            const bool dontWait = left.count() <= 0;
            if (!dontWait && !SetReceiveTimeout(left)) {
                Fail(platform::LastSocketError());
                return {Received::Kind::kError, 0, {}};
            }
            sockaddr_in from{};
            const long n = platform::ReceiveDatagram(fd_, buffer.data(), buffer.size(), dontWait, &from);
            // A shut receive side reads as nothing there, at once.
            if (n < 0 && WaitsInterrupted()) return {Received::Kind::kTimeout, 0, {}};
            if (n < 0) {
                const int error = platform::LastSocketError();
                if (platform::IsNothingThereError(error)) return {Received::Kind::kTimeout, 0, {}};
                if (platform::IsInterruptedError(error) || IsLateReport(error)) {
                    if (Clock::now() < deadline) continue;
                    return {Received::Kind::kTimeout, 0, {}};
                }
                Fail(error);
                return {Received::Kind::kError, 0, {}};
            }
            Received r{Received::Kind::kDatagram, static_cast<std::size_t>(n), {}};
            if (from.sin_family == AF_INET) r.source = FromSockaddr(from);
            return r;
        }
    }

    int LastError() const override { return lastError_; }

private:
    static int Option(SocketBuffer which) { return which == SocketBuffer::kReceive ? SO_RCVBUF : SO_SNDBUF; }
    bool Fail() { return Fail(platform::LastSocketError()); }
    bool Fail(int systemError) {
        lastError_ = WsaCodeFromSystem(systemError);
        return false;
    }
    bool SetReceiveTimeout(std::chrono::milliseconds timeout) {
        if (timeout == receiveTimeout_) return true;
        if (!platform::SetReceiveTimeout(fd_, timeout)) return false;
        receiveTimeout_ = timeout;
        return true;
    }

    platform::SocketHandle fd_;
    std::chrono::milliseconds receiveTimeout_{0};  // 0: none set (the socket blocks without limit)
    std::optional<Endpoint> connected_;
    int lastError_ = 0;
};

}  // namespace

bool SocketTransport::Startup() {
    if (platform::StartSockets()) return true;
    lastError_ = WsaCodeFromSystem(platform::LastSocketError());
    return false;
}

void SocketTransport::Cleanup() { platform::StopSockets(); }

std::unique_ptr<DatagramPort> SocketTransport::OpenPort() {
    const platform::SocketHandle fd = platform::OpenSocket(SOCK_DGRAM);
    if (fd == platform::kNoSocket) {
        lastError_ = WsaCodeFromSystem(platform::LastSocketError());
        return nullptr;
    }
    return std::make_unique<SocketPort>(fd);
}

Resolved SocketTransport::ResolveHost(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &list);
    Resolved result;
    if (rc != 0) {
        result.error = WsaCodeFromResolver(rc, platform::LastSocketError());
        return result;
    }
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
            Endpoint endpoint = FromSockaddr(*reinterpret_cast<const sockaddr_in*>(ai->ai_addr));
            endpoint.port = 0;
            result.address = endpoint;
            break;
        }
    }
    ::freeaddrinfo(list);
    if (!result.address) result.error = WSANO_DATA;
    return result;
}

// An address without a name gives nullopt, not its digits as text; the reason is not recorded, and
// LastError stays as it was.
std::optional<std::string> SocketTransport::HostNameOf(const std::array<std::uint8_t, 4>& address) {
    Endpoint endpoint;
    endpoint.address = address;
    const sockaddr_in sa = ToSockaddr(endpoint);
    char host[NI_MAXHOST] = {};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0, NI_NAMEREQD) !=
        0)
        return std::nullopt;
    return std::string(host);
}

}  // namespace ksx
