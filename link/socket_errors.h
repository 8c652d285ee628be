// Socket error codes: system errno and resolver (EAI_*) codes mapped onto the Windows Sockets numbers
// the link's error texts are made from, and the suffix each number adds to such a text.
#pragma once

#include <string_view>

namespace ksx {

inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEACCES = 10013;
inline constexpr int WSAEFAULT = 10014;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAEINPROGRESS = 10036;
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEMSGSIZE = 10040;
inline constexpr int WSAEPROTOTYPE = 10041;
inline constexpr int WSAEPROTONOSUPPORT = 10043;
inline constexpr int WSAESOCKTNOSUPPORT = 10044;
inline constexpr int WSAEAFNOSUPPORT = 10047;
inline constexpr int WSAEADDRINUSE = 10048;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAENETUNREACH = 10051;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAEHOSTUNREACH = 10065;
inline constexpr int WSANOTINITIALISED = 10093;
inline constexpr int WSAHOST_NOT_FOUND = 11001;
inline constexpr int WSATRY_AGAIN = 11002;
inline constexpr int WSANO_RECOVERY = 11003;
inline constexpr int WSANO_DATA = 11004;

// The Windows Sockets number for an errno value; 0 for errno 0, and the errno itself for one
// without a counterpart (which adds no suffix).
int WsaCodeFromErrno(int error);
// The Windows Sockets number for a getaddrinfo/getnameinfo result; systemErrno is consulted for
// EAI_SYSTEM.
int WsaCodeFromResolver(int eaiCode, int systemErrno);
// The suffix for a code, e.g. " (HOST_NOT_FOUND)"; empty for codes that add nothing.
std::string_view SocketErrorSuffix(int wsaCode);

}  // namespace ksx
