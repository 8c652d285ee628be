/*
 * Moves bytes between the adapter and one client, over standard input and output or over a
 * loopback TCP socket that a Listener accepted. Read and Write poll in turns of at most 100 ms and
 * look at the shared closed_ flag between turns, so Close on another thread ends them without
 * their help. Close only marks the connection and shuts a socket down; the descriptor itself is
 * released in the destructor. The Listener hands out a connection only after the peer was found to
 * belong to the same user.
 */
#include "dap/transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/peer_user.h"

namespace dap {

namespace {

// The descriptor the header keeps as a system-neutral integer.
int Fd(std::intptr_t fd) { return static_cast<int>(fd); }

}  // namespace

// ownsFds also tells the two kinds apart: true means a socket, which Write sends on and Close
// shuts down; false means standard streams, which stay open.
Connection::Connection(std::intptr_t readFd, std::intptr_t writeFd, bool ownsFds)
    : readFd_(readFd), writeFd_(writeFd), ownsFds_(ownsFds) {}

std::unique_ptr<Connection> Connection::Stdio() {
    return std::unique_ptr<Connection>(new Connection(STDIN_FILENO, STDOUT_FILENO, false));
}

// Closing the descriptor waits until here so that its number cannot be reused while a Read or
// Write still polls it; both must have returned by now.
Connection::~Connection() {
    Close();
    if (ownsFds_) ::close(Fd(readFd_));
}

long Connection::Read(char* buffer, std::size_t size, std::optional<std::chrono::milliseconds> wait) {
    // Waits in short turns so that Close ends a blocked Read on standard input too (a pipe cannot
    // be shut down as a socket can).
    const auto deadline = wait ? std::optional(std::chrono::steady_clock::now() + *wait) : std::nullopt;
    // With a wait of 250 ms the turns are about 100, 100 and 50 ms, then the result is kTimedOut.
    // A wait of zero times out without polling, even when input is ready.
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return kEnd;
        }
        auto turn = std::chrono::milliseconds(100);
        if (deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return kTimedOut;
            turn = std::min(turn, left);
        }
        pollfd p{Fd(readFd_), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(turn.count()));
        // A hang-up also counts as ready; the read below then reports the end or the error.
        if (ready > 0) break;
        if (ready < 0 && errno != EINTR) return kError;
    }
    for (;;) {
        const ssize_t n = ::read(Fd(readFd_), buffer, size);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        return kError;
    }
}

bool Connection::Write(std::string_view bytes) {
    // A failure is remembered: part of a message may already be out, so later bytes would land in
    // the middle of it.
    const auto fail = [this] {
        std::lock_guard lock(mutex_);
        writeFailed_ = true;
        return false;
    };
    while (!bytes.empty()) {
        {
            std::lock_guard lock(mutex_);
            if (writeFailed_ || closed_) return false;
        }
        // A client that reads nothing must not hold the writer past Close: wait for room in short
        // turns, then write only what fits without blocking.
        pollfd p{Fd(writeFd_), POLLOUT, 0};
        const int ready = ::poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR) return fail();
        if (ready <= 0) continue;
        // Ready without POLLOUT means that only error or hang-up flags are set, so no more can be
        // written.
        if (!(p.revents & POLLOUT)) return fail();
        // A pipe polled as writable has room for PIPE_BUF bytes, so a write of that size does not
        // block; with 4096, 10000 bytes go out as 4096, 4096 and 1808. On a socket, MSG_NOSIGNAL
        // turns a vanished client into an error instead of a SIGPIPE.
        const ssize_t n = ownsFds_ ? ::send(Fd(writeFd_), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT)
                                   : ::write(Fd(writeFd_), bytes.data(), std::min<std::size_t>(bytes.size(), PIPE_BUF));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return fail();
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void Connection::Close() {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    // The shutdown wakes a poll already waiting on the socket; on standard streams the loops see
    // closed_ at their next turn.
    if (ownsFds_) ::shutdown(Fd(readFd_), SHUT_RDWR);
}

std::unique_ptr<Listener> Listener::Open(std::uint16_t port, std::string* error) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return nullptr;
    }
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // The message is built before the close, which could overwrite errno.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        *error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    // For port 0 the system picks a free port; reading the address back gives the Listener the
    // real one, which Accept needs for its peer check.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return std::unique_ptr<Listener>(new Listener(fd, ntohs(address.sin_port)));
}

Listener::~Listener() { ::close(Fd(fd_)); }

std::unique_ptr<Connection> Listener::Accept(const std::function<void(const std::string& why)>& refused) {
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(Fd(fd_), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (fd < 0) {
            // An interrupted call, or a client that gave up before it was accepted, is no reason
            // to stop listening.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return nullptr;
        }
        std::string detail;
        const platform::PeerUser user = peer.sin_family == AF_INET && peer.sin_addr.s_addr == htonl(INADDR_LOOPBACK)
                                            ? platform::LoopbackPeerUser(port_, ntohs(peer.sin_port), &detail)
                                            : (detail = "not from 127.0.0.1", platform::PeerUser::kUnknown);
        // An owner that could not be determined is refused just like another user, and the loop
        // goes on to the next client.
        if (user != platform::PeerUser::kSame) {
            ::close(fd);
            refused("a connection from port " + std::to_string(ntohs(peer.sin_port)) +
                    " refused: " + (user == platform::PeerUser::kOther ? "it belongs to " : "") + detail);
            continue;
        }
        // Responses and events are small and each is one write: send them at once.
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return std::unique_ptr<Connection>(new Connection(fd, fd, true));
    }
}

}  // namespace dap
