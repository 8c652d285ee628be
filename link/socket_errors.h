// Socket error codes: the Windows Sockets numbers the link's error texts are made from (on Linux,
// system errno and resolver (EAI_*) codes mapped onto them), and the suffix each number adds to such
// a text.
#pragma once

#include <string_view>

#ifdef _WIN32
// The system's own codes are macros of the same names: they are checked against the numbers below and
// then undefined, so that the link's names stay names (ksx::WSAEMFILE) in every file that includes this.
#include <winsock2.h>
#include <ws2tcpip.h>
static_assert(WSAEINTR == 10004);
static_assert(WSAEACCES == 10013);
static_assert(WSAEFAULT == 10014);
static_assert(WSAEINVAL == 10022);
static_assert(WSAEMFILE == 10024);
static_assert(WSAEWOULDBLOCK == 10035);
static_assert(WSAEINPROGRESS == 10036);
static_assert(WSAENOTSOCK == 10038);
static_assert(WSAEMSGSIZE == 10040);
static_assert(WSAEPROTOTYPE == 10041);
static_assert(WSAEPROTONOSUPPORT == 10043);
static_assert(WSAESOCKTNOSUPPORT == 10044);
static_assert(WSAEAFNOSUPPORT == 10047);
static_assert(WSAEADDRINUSE == 10048);
static_assert(WSAEADDRNOTAVAIL == 10049);
static_assert(WSAENETDOWN == 10050);
static_assert(WSAENETUNREACH == 10051);
static_assert(WSAENOBUFS == 10055);
static_assert(WSAECONNREFUSED == 10061);
static_assert(WSAEHOSTUNREACH == 10065);
static_assert(WSANOTINITIALISED == 10093);
static_assert(WSAHOST_NOT_FOUND == 11001);
static_assert(WSATRY_AGAIN == 11002);
static_assert(WSANO_RECOVERY == 11003);
static_assert(WSANO_DATA == 11004);
#undef WSAEINTR
#undef WSAEACCES
#undef WSAEFAULT
#undef WSAEINVAL
#undef WSAEMFILE
#undef WSAEWOULDBLOCK
#undef WSAEINPROGRESS
#undef WSAENOTSOCK
#undef WSAEMSGSIZE
#undef WSAEPROTOTYPE
#undef WSAEPROTONOSUPPORT
#undef WSAESOCKTNOSUPPORT
#undef WSAEAFNOSUPPORT
#undef WSAEADDRINUSE
#undef WSAEADDRNOTAVAIL
#undef WSAENETDOWN
#undef WSAENETUNREACH
#undef WSAENOBUFS
#undef WSAECONNREFUSED
#undef WSAEHOSTUNREACH
#undef WSANOTINITIALISED
#undef WSAHOST_NOT_FOUND
#undef WSATRY_AGAIN
#undef WSANO_RECOVERY
#undef WSANO_DATA
#endif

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

// The Windows Sockets number for a code of platform::LastSocketError(): itself on Windows, the
// errno's counterpart on Linux.
int WsaCodeFromSystem(int systemError);
#ifndef _WIN32
// The Windows Sockets number for an errno value; 0 for errno 0, and the errno itself for one
// without a counterpart (which adds no suffix).
int WsaCodeFromErrno(int error);
// The Windows Sockets number for a getaddrinfo/getnameinfo result; systemErrno is consulted for
// EAI_SYSTEM.
int WsaCodeFromResolver(int eaiCode, int systemErrno);
#else
// getaddrinfo's result is a Windows Sockets number already.
inline int WsaCodeFromResolver(int code, int) { return code; }
#endif
// The suffix for a code, e.g. " (HOST_NOT_FOUND)"; empty for codes that add nothing.
std::string_view SocketErrorSuffix(int wsaCode);

}  // namespace ksx
