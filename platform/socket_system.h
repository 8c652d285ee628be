// The socket calls that differ between the systems, behind one set of names: BSD sockets on Linux,
// Windows Sockets 2 on Windows (platform/win32/socket_system.cpp). The calls that are the same on both
// (bind, connect, getsockname, inet_pton, getaddrinfo, ...) are made directly; this header brings in
// their declarations. Error codes are the system's own: errno on Linux, WSAGetLastError() on Windows.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <chrono>
#include <cstddef>
#include <string>
#include <type_traits>

#include "platform/socket_handle.h"

namespace platform {

#ifdef _WIN32
static_assert(std::is_same_v<SocketHandle, SOCKET>);
#endif

// Starts the socket library for this process (WSAStartup 2.2 the first time; counted, so each call
// needs one StopSockets). Always true on Linux. Any thread.
bool StartSockets();
void StopSockets();

// An IPv4 socket of `type` (SOCK_DGRAM, SOCK_STREAM) that child processes do not inherit; kNoSocket
// on failure (LastSocketError says why).
SocketHandle OpenSocket(int type, bool nonBlocking = false);
void CloseSocket(SocketHandle socket);

// The last socket error of this thread, as the system numbers it, and its text.
int LastSocketError();
std::string SocketErrorText(int code);

bool GetSocketOption(SocketHandle socket, int level, int name, int* value);
bool SetSocketOption(SocketHandle socket, int level, int name, int value);
// The longest a blocking receive waits (SO_RCVTIMEO); above 0.
bool SetReceiveTimeout(SocketHandle socket, std::chrono::milliseconds timeout);

// Ends the socket's receiving from another thread: a receive blocked on it returns at once, and every
// later one fails or reads empty without waiting. Sending still works.
void ShutReceive(SocketHandle socket);

// Unties a datagram socket from the peer an earlier connect gave it: it sends and hears any again.
bool DropDefaultPeer(SocketHandle socket);

// Waits until the socket can be read or `timeout` has passed: 1 readable, 0 time passed, -1 error.
int WaitReadable(SocketHandle socket, std::chrono::milliseconds timeout);

// One recvfrom of at most `size` bytes; without waiting when `dontWait`. Returns the datagram's
// length, above `size` for a datagram that did not fit (its full length where the system tells it;
// the datagram is lost), or -1 with LastSocketError set. `from` may be null.
long ReceiveDatagram(SocketHandle socket, void* buffer, std::size_t size, bool dontWait, sockaddr_in* from);
// One send (to == nullptr: to the connected peer) or sendto; the bytes sent or -1.
long SendDatagram(SocketHandle socket, const void* bytes, std::size_t size, const sockaddr_in* to);

// Kinds of error codes: a signal broke the call; nothing there (would block, or the receive timeout
// passed); a report of what an earlier datagram met on its way (port or host unreachable).
bool IsInterruptedError(int code);
bool IsNothingThereError(int code);
bool IsUnreachableReport(int code);

}  // namespace platform
