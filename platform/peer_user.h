// Who is at the other end of a TCP connection on the loopback address: a process of this
// program's own user, or of another user of the machine. A server that listens on 127.0.0.1 for
// its own user's tools refuses the others with it.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

enum class PeerUser {
    kSame,     // the peer's socket belongs to this process's (effective) user
    kOther,    // it belongs to another user
    kUnknown,  // the system could not tell (*detail says why): treat it as another user
};

// The owner of the socket at 127.0.0.1:peerPort connected to this program's 127.0.0.1:localPort.
// With kOther, *detail names the owner; with kUnknown, why it is not known.
PeerUser LoopbackPeerUser(std::uint16_t localPort, std::uint16_t peerPort, std::string* detail);

}  // namespace platform
