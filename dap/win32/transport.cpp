// dap/transport.h on Windows: standard input and output as the console's handles, read and written
// with ReadFile and WriteFile (no C runtime in between: the protocol's "\r\n" stays as it is); the
// TCP connection with Windows Sockets 2.
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "dap/transport.h"
#include "platform/peer_user.h"
#include "platform/socket_system.h"

namespace dap {
namespace {

HANDLE AsHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
SOCKET AsSocket(std::intptr_t s) { return static_cast<SOCKET>(s); }

// Waits until a pipe or file handle has bytes, or the end, or `wait` has passed. A pipe tells what
// it holds without being read (PeekNamedPipe); anything else is read at once.
bool HandleReadable(HANDLE h, std::chrono::milliseconds wait) {
    if (::GetFileType(h) != FILE_TYPE_PIPE) return true;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        DWORD available = 0;
        if (!::PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr) || available > 0) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // A pipe has nothing to wait on; look again in a moment.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Waits until the socket has room to send, or `wait` has passed: 1 room, 0 time passed, -1 the
// connection failed.
int WaitWritable(SOCKET socket, std::chrono::milliseconds wait) {
    WSAPOLLFD p{};
    p.fd = socket;
    p.events = POLLWRNORM;
    const int ready = ::WSAPoll(&p, 1, static_cast<INT>(wait.count()));
    if (ready == SOCKET_ERROR) return -1;
    if (ready == 0) return 0;
    return (p.revents & POLLWRNORM) ? 1 : -1;
}

constexpr std::chrono::milliseconds kTurn{100};

}  // namespace

Connection::Connection(std::intptr_t readFd, std::intptr_t writeFd, bool ownsFds)
    : readFd_(readFd), writeFd_(writeFd), ownsFds_(ownsFds) {}

std::unique_ptr<Connection> Connection::Stdio() {
    return std::unique_ptr<Connection>(
        new Connection(reinterpret_cast<std::intptr_t>(::GetStdHandle(STD_INPUT_HANDLE)),
                       reinterpret_cast<std::intptr_t>(::GetStdHandle(STD_OUTPUT_HANDLE)), false));
}

Connection::~Connection() {
    Close();
    if (ownsFds_) {
        ::closesocket(AsSocket(readFd_));
        platform::StopSockets();
    }
}

long Connection::Read(char* buffer, std::size_t size, std::optional<std::chrono::milliseconds> wait) {
    const DWORD room = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (ownsFds_) {
        // The socket does not block (see Write): wait for bytes in short turns, so that Close ends
        // a wait without any.
        const auto deadline = wait ? std::optional(std::chrono::steady_clock::now() + *wait) : std::nullopt;
        int n = SOCKET_ERROR;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (closed_) return kEnd;
            }
            auto turn = kTurn;
            if (deadline) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) return kTimedOut;
                turn = std::min(turn, left);
            }
            const int ready = platform::WaitReadable(AsSocket(readFd_), turn);
            if (ready < 0) return kError;
            if (ready == 0) continue;
            n = ::recv(AsSocket(readFd_), buffer, static_cast<int>(room), 0);
            if (n != SOCKET_ERROR || ::WSAGetLastError() != WSAEWOULDBLOCK) break;
        }
        if (n >= 0) return n;
        const int error = ::WSAGetLastError();
        // A connection ended by Close, or by the peer without a goodbye, is the end of the stream.
        return error == WSAECONNRESET || error == WSAESHUTDOWN || error == WSA_OPERATION_ABORTED ||
                       error == WSAECONNABORTED || error == WSAEINTR
                   ? kEnd
                   : kError;
    }
    if (wait && !HandleReadable(AsHandle(readFd_), *wait)) return kTimedOut;
    DWORD n = 0;
    if (::ReadFile(AsHandle(readFd_), buffer, room, &n, nullptr)) return static_cast<long>(n);
    const DWORD error = ::GetLastError();
    return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ? kEnd : kError;
}

bool Connection::Write(std::string_view bytes) {
    {
        std::lock_guard lock(mutex_);
        if (writeFailed_ || closed_) return false;
    }
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        long n = -1;
        if (ownsFds_) {
            // A client that reads nothing must not hold the writer past Close: wait for room in
            // short turns, then send what fits without blocking.
            {
                std::lock_guard lock(mutex_);
                if (closed_) return false;
            }
            const int ready = WaitWritable(AsSocket(writeFd_), kTurn);
            if (ready == 0) continue;
            const int sent =
                ready < 0 ? SOCKET_ERROR : ::send(AsSocket(writeFd_), bytes.data(), static_cast<int>(chunk), 0);
            if (sent == SOCKET_ERROR && ready > 0 && ::WSAGetLastError() == WSAEWOULDBLOCK) continue;
            n = sent == SOCKET_ERROR ? -1 : sent;
        } else {
            DWORD written = 0;
            if (::WriteFile(AsHandle(writeFd_), bytes.data(), chunk, &written, nullptr)) n = static_cast<long>(written);
        }
        if (n <= 0) {
            std::lock_guard lock(mutex_);
            writeFailed_ = true;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void Connection::Close() {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    if (ownsFds_) {
        ::shutdown(AsSocket(readFd_), SD_BOTH);
        ::CancelIoEx(AsHandle(readFd_), nullptr);  // a receive already blocked returns
    }
}

std::unique_ptr<Listener> Listener::Open(std::uint16_t port, std::string* error) {
    if (!platform::StartSockets()) {
        *error = "socket library: " + platform::SocketErrorText(platform::LastSocketError());
        return nullptr;
    }
    const SOCKET fd = platform::OpenSocket(SOCK_STREAM);
    if (fd == INVALID_SOCKET) {
        *error = "socket: " + platform::SocketErrorText(platform::LastSocketError());
        platform::StopSockets();
        return nullptr;
    }
    // Exclusive: on Windows SO_REUSEADDR would let another program bind the same port over it.
    platform::SetSocketOption(fd, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        *error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                 platform::SocketErrorText(platform::LastSocketError());
        ::closesocket(fd);
        platform::StopSockets();
        return nullptr;
    }
    int length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return std::unique_ptr<Listener>(new Listener(static_cast<std::intptr_t>(fd), ntohs(address.sin_port)));
}

Listener::~Listener() {
    ::closesocket(AsSocket(fd_));
    platform::StopSockets();
}

std::unique_ptr<Connection> Listener::Accept(const std::function<void(const std::string& why)>& refused) {
    for (;;) {
        sockaddr_in peer{};
        int length = sizeof peer;
        const SOCKET fd = ::accept(AsSocket(fd_), reinterpret_cast<sockaddr*>(&peer), &length);
        if (fd == INVALID_SOCKET) {
            const int error = ::WSAGetLastError();
            if (error == WSAEINTR || error == WSAECONNRESET) continue;
            return nullptr;
        }
        ::SetHandleInformation(AsHandle(static_cast<std::intptr_t>(fd)), HANDLE_FLAG_INHERIT, 0);
        std::string detail;
        const platform::PeerUser user = peer.sin_family == AF_INET && peer.sin_addr.s_addr == htonl(INADDR_LOOPBACK)
                                            ? platform::LoopbackPeerUser(port_, ntohs(peer.sin_port), &detail)
                                            : (detail = "not from 127.0.0.1", platform::PeerUser::kUnknown);
        if (user != platform::PeerUser::kSame) {
            ::closesocket(fd);
            refused("a connection from port " + std::to_string(ntohs(peer.sin_port)) +
                    " refused: " + (user == platform::PeerUser::kOther ? "it belongs to " : "") + detail);
            continue;
        }
        // Responses and events are small and each is one write: send them at once.
        platform::SetSocketOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
        // Reads and writes wait in turns of their own (so that Close ends them): the socket itself
        // never blocks.
        u_long nonBlocking = 1;
        ::ioctlsocket(fd, FIONBIO, &nonBlocking);
        platform::StartSockets();  // the connection's own use of the library, ended by its destructor
        return std::unique_ptr<Connection>(
            new Connection(static_cast<std::intptr_t>(fd), static_cast<std::intptr_t>(fd), true));
    }
}

}  // namespace dap
