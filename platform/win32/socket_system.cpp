// Windows Sockets 2 behind platform/socket_system.h.
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <mutex>

#include "platform/socket_system.h"

namespace platform {
namespace {

std::mutex g_startMutex;
int g_starts = 0;

}  // namespace

bool StartSockets() {
    std::lock_guard<std::mutex> lock(g_startMutex);
    if (g_starts == 0) {
        WSADATA data{};
        const int rc = ::WSAStartup(MAKEWORD(2, 2), &data);
        if (rc != 0) {
            ::WSASetLastError(rc);
            return false;
        }
    }
    ++g_starts;
    return true;
}

void StopSockets() {
    std::lock_guard<std::mutex> lock(g_startMutex);
    if (g_starts == 0) return;
    if (--g_starts == 0) ::WSACleanup();
}

SocketHandle OpenSocket(int type, bool nonBlocking) {
    // WSA_FLAG_NO_HANDLE_INHERIT: child processes do not get the socket.
    const SOCKET s = ::WSASocketW(AF_INET, type, 0, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return kNoSocket;
    if (nonBlocking) {
        u_long on = 1;
        if (::ioctlsocket(s, FIONBIO, &on) != 0) {
            const int error = ::WSAGetLastError();
            ::closesocket(s);
            ::WSASetLastError(error);
            return kNoSocket;
        }
    }
    return s;
}

void CloseSocket(SocketHandle socket) {
    if (socket != kNoSocket) ::closesocket(socket);
}

int LastSocketError() { return ::WSAGetLastError(); }

std::string SocketErrorText(int code) {
    char text[256] = {};
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                     static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
    std::string result(text, n);
    while (!result.empty() &&
           (result.back() == '\n' || result.back() == '\r' || result.back() == '.' || result.back() == ' '))
        result.pop_back();
    if (result.empty()) result = "error " + std::to_string(code);
    return result;
}

bool GetSocketOption(SocketHandle socket, int level, int name, int* value) {
    int length = sizeof *value;
    return ::getsockopt(socket, level, name, reinterpret_cast<char*>(value), &length) == 0;
}

bool SetSocketOption(SocketHandle socket, int level, int name, int value) {
    return ::setsockopt(socket, level, name, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

bool SetReceiveTimeout(SocketHandle socket, std::chrono::milliseconds timeout) {
    const DWORD ms = static_cast<DWORD>(timeout.count());
    return ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms) == 0;
}

// Windows does not end a receive that is already blocked when the receive side is shut, only later
// ones; the blocked one is cancelled (CancelIoEx ends the socket's pending I/O of every thread).
void ShutReceive(SocketHandle socket) {
    ::shutdown(socket, SD_RECEIVE);
    ::CancelIoEx(reinterpret_cast<HANDLE>(socket), nullptr);
}

// Windows: a connect to the all-zero address unties the socket.
bool DropDefaultPeer(SocketHandle socket) {
    sockaddr_in none{};
    none.sin_family = AF_INET;
    return ::connect(socket, reinterpret_cast<const sockaddr*>(&none), sizeof none) == 0;
}

int WaitReadable(SocketHandle socket, std::chrono::milliseconds timeout) {
    WSAPOLLFD pfd{};
    pfd.fd = socket;
    pfd.events = POLLRDNORM;
    const int ready = ::WSAPoll(&pfd, 1, static_cast<INT>(timeout.count()));
    return ready == SOCKET_ERROR ? -1 : ready > 0 ? 1 : 0;
}

long ReceiveDatagram(SocketHandle socket, void* buffer, std::size_t size, bool dontWait, sockaddr_in* from) {
    if (dontWait) {
        // No MSG_DONTWAIT here: look first, then read what is known to be there.
        const int ready = WaitReadable(socket, std::chrono::milliseconds(0));
        if (ready < 0) return -1;
        if (ready == 0) {
            ::WSASetLastError(WSAEWOULDBLOCK);
            return -1;
        }
    }
    sockaddr_in ignored{};
    sockaddr_in* source = from ? from : &ignored;
    int length = sizeof *source;
    const int n = ::recvfrom(socket, static_cast<char*>(buffer), static_cast<int>(size), 0,
                             reinterpret_cast<sockaddr*>(source), &length);
    if (n == SOCKET_ERROR) {
        // A datagram that did not fit: its full length is not told, only that it was longer.
        if (::WSAGetLastError() == WSAEMSGSIZE) return static_cast<long>(size) + 1;
        return -1;
    }
    // A shut receive side may read as empty, without a source: taken as nothing there.
    if (n == 0 && length == 0) {
        ::WSASetLastError(WSAESHUTDOWN);
        return -1;
    }
    if (length < static_cast<int>(sizeof *source)) *source = sockaddr_in{};
    return n;
}

long SendDatagram(SocketHandle socket, const void* bytes, std::size_t size, const sockaddr_in* to) {
    const char* data = static_cast<const char*>(bytes);
    const int n =
        to ? ::sendto(socket, data, static_cast<int>(size), 0, reinterpret_cast<const sockaddr*>(to), sizeof *to)
           : ::send(socket, data, static_cast<int>(size), 0);
    return n == SOCKET_ERROR ? -1 : n;
}

bool IsInterruptedError(int code) { return code == WSAEINTR; }

// WSAETIMEDOUT: the receive timeout passed. WSAESHUTDOWN, WSA_OPERATION_ABORTED: the receive side
// was shut and a blocked receive cancelled (ShutReceive).
bool IsNothingThereError(int code) {
    return code == WSAEWOULDBLOCK || code == WSAETIMEDOUT || code == WSAESHUTDOWN || code == WSA_OPERATION_ABORTED;
}

// WSAECONNRESET on a datagram socket: an earlier datagram met a closed port (ICMP port unreachable).
// Wine does not report it; Windows does.
bool IsUnreachableReport(int code) {
    return code == WSAECONNRESET || code == WSAECONNREFUSED || code == WSAEHOSTUNREACH || code == WSAENETUNREACH ||
           code == WSAENETRESET || code == WSAEHOSTDOWN;
}

}  // namespace platform
