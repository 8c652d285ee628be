/*
 * Maps the shared socket calls onto Linux system calls and keeps no state between them. A failed
 * call returns kNoSocket, false or -1 and leaves its reason in errno. LastSocketError reads that,
 * so call it before anything else can overwrite errno. The Is functions at the end then sort the
 * code into retry, nothing there, or an unreachable peer.
 */
#include "platform/socket_system.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

bool StartSockets() { return true; }

void StopSockets() {}

// Passing the flags with the type sets them atomically, so a fork and exec in another thread
// cannot inherit the descriptor.
SocketHandle OpenSocket(int type, bool nonBlocking) {
    return ::socket(AF_INET, type | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
}

void CloseSocket(SocketHandle socket) {
    // The caller's copy keeps its old number, which the system may reuse, so it must not be closed
    // twice.
    if (socket != kNoSocket) ::close(socket);
}

int LastSocketError() { return errno; }

std::string SocketErrorText(int code) { return std::strerror(code); }

bool GetSocketOption(SocketHandle socket, int level, int name, int* value) {
    socklen_t length = sizeof *value;
    return ::getsockopt(socket, level, name, value, &length) == 0;
}

bool SetSocketOption(SocketHandle socket, int level, int name, int value) {
    return ::setsockopt(socket, level, name, &value, sizeof value) == 0;
}

bool SetReceiveTimeout(SocketHandle socket, std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    // The remainder becomes microseconds: 1500 ms gives tv_sec 1 and tv_usec 500000.
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    return ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

// Shutting the receive side wakes a blocked poll or recvfrom at once (it reads empty) and keeps every
// later one from blocking. Async-signal-safe.
void ShutReceive(SocketHandle socket) { ::shutdown(socket, SHUT_RD); }

bool DropDefaultPeer(SocketHandle socket) {
    sockaddr unspecified{};
    unspecified.sa_family = AF_UNSPEC;
    return ::connect(socket, &unspecified, sizeof unspecified) == 0;
}

int WaitReadable(SocketHandle socket, std::chrono::milliseconds timeout) {
    pollfd pfd{socket, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(timeout.count()));
    // An error or hang-up on the socket also counts as 1; a signal during the wait gives -1 with
    // EINTR.
    return ready < 0 ? -1 : ready > 0 ? 1 : 0;
}

long ReceiveDatagram(SocketHandle socket, void* buffer, std::size_t size, bool dontWait, sockaddr_in* from) {
    // MSG_TRUNC makes recvfrom report the full length of a datagram that did not fit.
    const int flags = MSG_TRUNC | (dontWait ? MSG_DONTWAIT : 0);
    sockaddr_in ignored{};
    sockaddr_in* source = from ? from : &ignored;
    socklen_t length = sizeof *source;
    const ssize_t n = ::recvfrom(socket, buffer, size, flags, reinterpret_cast<sockaddr*>(source), &length);
    // A shut receive side reads as empty, without a source: taken as nothing there.
    if (n == 0 && length == 0) {
        // An empty datagram from a real sender has a source address and still returns 0; EAGAIN
        // makes IsNothingThereError true here.
        errno = EAGAIN;
        return -1;
    }
    // Clears a missing or short address so that the caller never reads a partly filled one.
    if (n >= 0 && length < sizeof *source) *source = sockaddr_in{};
    return static_cast<long>(n);
}

long SendDatagram(SocketHandle socket, const void* bytes, std::size_t size, const sockaddr_in* to) {
    const ssize_t n = to ? ::sendto(socket, bytes, size, 0, reinterpret_cast<const sockaddr*>(to), sizeof *to)
                         : ::send(socket, bytes, size, 0);
    return static_cast<long>(n);
}

bool IsInterruptedError(int code) { return code == EINTR; }

bool IsNothingThereError(int code) { return code == EAGAIN || code == EWOULDBLOCK; }

bool IsUnreachableReport(int code) {
    return code == ECONNREFUSED || code == EHOSTUNREACH || code == ENETUNREACH || code == EHOSTDOWN;
}

}  // namespace platform
