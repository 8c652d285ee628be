// The process-wide switch that ends the link's waits (see ksx::InterruptWaits in link/ksx.h) and the
// table of open sockets it wakes. A socket transport registers each socket it opens, so that a wait
// blocked in the kernel on it returns at once; the link itself checks WaitsInterrupted before and
// during every wait, which covers transports that never block.
#pragma once

#include "platform/socket_handle.h"

namespace ksx {

// Adds an open socket to the table (false when the table is full: the socket then only sees the
// interrupt at its next wait). If the waits are already interrupted, its receive side is shut at
// once. Any thread.
bool RegisterInterruptibleSocket(platform::SocketHandle fd);
// Removes it again; call before the socket is closed, so that the interrupt never touches a
// descriptor that was reused. Any thread; waits only while an interrupt is working on this slot.
void UnregisterInterruptibleSocket(platform::SocketHandle fd);

}  // namespace ksx
