// A socket as the system names it (an int on Linux, a SOCKET on Windows), without the system's
// socket headers, for headers that only hold one.
#pragma once

#include <cstdint>

namespace platform {

#ifdef _WIN32
using SocketHandle = std::uintptr_t;                         // SOCKET
inline constexpr SocketHandle kNoSocket = ~SocketHandle{0};  // INVALID_SOCKET
#else
using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;
#endif

}  // namespace platform
