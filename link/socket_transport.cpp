#include "link/socket_transport.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "link/ksx.h"
#include "link/socket_errors.h"
#include "link/wait_interrupt.h"

namespace ksx {
namespace {

sockaddr_in ToSockaddr(const Endpoint& endpoint) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    std::memcpy(&sa.sin_addr.s_addr, endpoint.address.data(), 4);
    sa.sin_port = htons(endpoint.port);
    return sa;
}

// On a connected socket the system reports what an earlier datagram met on its way (ICMP port or
// host unreachable) at the next call. An absent KESTRIX is found by waiting, as on an unconnected
// socket, so these reports are passed over.
bool IsLateReport(int code) {
    return code == ECONNREFUSED || code == EHOSTUNREACH || code == ENETUNREACH || code == EHOSTDOWN;
}

Endpoint FromSockaddr(const sockaddr_in& sa) {
    Endpoint endpoint;
    std::memcpy(endpoint.address.data(), &sa.sin_addr.s_addr, 4);
    endpoint.port = ntohs(sa.sin_port);
    return endpoint;
}

class SocketPort final : public DatagramPort {
public:
    explicit SocketPort(int fd) : fd_(fd) { RegisterInterruptibleSocket(fd_); }
    ~SocketPort() override {
        UnregisterInterruptibleSocket(fd_);
        ::close(fd_);
    }
    SocketPort(const SocketPort&) = delete;
    SocketPort& operator=(const SocketPort&) = delete;

    bool Bind() override {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_ANY);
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
        socklen_t len = sizeof value;
        if (::getsockopt(fd_, SOL_SOCKET, Option(which), &value, &len) != 0) {
            Fail();
            return std::nullopt;
        }
        return value;
    }

    bool SetBufferSize(SocketBuffer which, int bytes) override {
        if (::setsockopt(fd_, SOL_SOCKET, Option(which), &bytes, sizeof bytes) != 0) return Fail();
        return true;
    }

    bool Connect(const Endpoint& peer) override {
        const sockaddr_in sa = ToSockaddr(peer);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return Fail();
        connected_ = peer;
        return true;
    }

    bool Untie() override {
        const auto port = LocalPort();
        if (!port) return false;
        sockaddr unspecified{};
        unspecified.sa_family = AF_UNSPEC;
        if (::connect(fd_, &unspecified, sizeof unspecified) != 0) return Fail();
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
            const ssize_t n = connected_ == to ? ::send(fd_, bytes.data(), bytes.size(), 0)
                                               : ::sendto(fd_, bytes.data(), bytes.size(), 0,
                                                          reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR && !(IsLateReport(errno) && !retried)) {
                Fail();
                return std::nullopt;
            }
            if (IsLateReport(errno)) retried = true;
        }
    }

    // One system call per datagram: the wait is the socket's receive timeout, set again only when it
    // changes (the link's waits are few and fixed), and a zero timeout looks without waiting.
    Received ReceiveFrom(std::span<std::uint8_t> buffer, std::chrono::microseconds timeout) override {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            // MSG_TRUNC makes recvfrom report the full length of a datagram that did not fit.
            int flags = MSG_TRUNC;
            if (left.count() <= 0) {
                flags |= MSG_DONTWAIT;
            } else if (!SetReceiveTimeout(left)) {
                Fail();
                return {Received::Kind::kError, 0, {}};
            }
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            const ssize_t n =
                ::recvfrom(fd_, buffer.data(), buffer.size(), flags, reinterpret_cast<sockaddr*>(&from), &fromLen);
            // A shut receive side reads as empty, at once (0 without a source, or EAGAIN).
            if ((n == 0 && fromLen == 0) || (n < 0 && WaitsInterrupted())) return {Received::Kind::kTimeout, 0, {}};
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) return {Received::Kind::kTimeout, 0, {}};
                if (errno == EINTR || IsLateReport(errno)) {
                    if (Clock::now() < deadline) continue;
                    return {Received::Kind::kTimeout, 0, {}};
                }
                Fail();
                return {Received::Kind::kError, 0, {}};
            }
            Received r{Received::Kind::kDatagram, static_cast<std::size_t>(n), {}};
            if (from.sin_family == AF_INET && fromLen >= sizeof from) r.source = FromSockaddr(from);
            return r;
        }
    }

    int LastError() const override { return lastError_; }

private:
    static int Option(SocketBuffer which) { return which == SocketBuffer::kReceive ? SO_RCVBUF : SO_SNDBUF; }
    bool Fail() {
        lastError_ = WsaCodeFromErrno(errno);
        return false;
    }
    bool SetReceiveTimeout(std::chrono::milliseconds timeout) {
        if (timeout == receiveTimeout_) return true;
        timeval tv{};
        tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
        tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
        if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return false;
        receiveTimeout_ = timeout;
        return true;
    }

    int fd_;
    std::chrono::milliseconds receiveTimeout_{0};  // 0: none set (the socket blocks without limit)
    std::optional<Endpoint> connected_;
    int lastError_ = 0;
};

}  // namespace

bool SocketTransport::Startup() { return true; }

void SocketTransport::Cleanup() {}

std::unique_ptr<DatagramPort> SocketTransport::OpenPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        lastError_ = WsaCodeFromErrno(errno);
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
        result.error = WsaCodeFromResolver(rc, errno);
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
