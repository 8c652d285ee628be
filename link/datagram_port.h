// The transport under the link: a small datagram-port interface and the "socket library" that makes
// ports and resolves names. The link uses nothing else of the network, so a test or a fuzz target can
// hand a KsxContext its own transport (see link/memory_transport.h); the default is the BSD-socket
// transport of link/socket_transport.h.
//
// Error codes are Windows Sockets numbers (WSAEINTR = 10004, WSAHOST_NOT_FOUND = 11001, ...), the
// codes the link's error texts are made from; link/socket_errors.h maps system codes onto them.
// A port and a transport are used from one thread at a time.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace ksx {

// An IPv4 address and a UDP port. address[0] is the first byte of the dotted form; the port is in
// host order.
struct Endpoint {
    std::array<std::uint8_t, 4> address{};
    std::uint16_t port = 0;

    friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

std::string ToString(const Endpoint& endpoint);  // "a.b.c.d:port"

// The outcome of taking one datagram.
struct Received {
    enum class Kind { kDatagram, kTimeout, kError };
    Kind kind = Kind::kTimeout;
    // Full length of the datagram, which may exceed the buffer: then only buffer.size() bytes were
    // stored and the rest is lost.
    std::size_t length = 0;
    Endpoint source;
};

enum class SocketBuffer { kReceive, kSend };

// One UDP socket. Closed by its destructor.
class DatagramPort {
public:
    virtual ~DatagramPort() = default;

    // Binds to any local address and a port the system picks. False on failure (see LastError).
    virtual bool Bind() = 0;
    // The bound port in host order, or nothing on failure.
    virtual std::optional<std::uint16_t> LocalPort() = 0;
    // The size the system reports for a socket buffer, or nothing on failure.
    virtual std::optional<int> BufferSize(SocketBuffer which) = 0;
    virtual bool SetBufferSize(SocketBuffer which, int bytes) = 0;
    // Ties the port to one peer: from then on the system delivers only that address and port's
    // datagrams, so others cannot fill the receive buffer. May be called again for another peer.
    // False on failure (see LastError). A port that cannot do this keeps taking every source.
    virtual bool Connect(const Endpoint& /*peer*/) { return true; }
    // Unties a connected port again: it takes every source once more, the system picks the source
    // address anew for each destination, and the local port stays what it was. False on failure.
    virtual bool Untie() { return true; }
    // Sends one datagram; returns the number of bytes the system took, or nothing on failure.
    virtual std::optional<std::size_t> SendTo(const Endpoint& to, std::span<const std::uint8_t> bytes) = 0;
    // Blocks until a datagram can be read or the timeout has passed, then reads one datagram into
    // the buffer. A zero timeout polls without waiting.
    virtual Received ReceiveFrom(std::span<std::uint8_t> buffer, std::chrono::microseconds timeout) = 0;
    // The code of the last failed operation on this port (0 if none failed).
    virtual int LastError() const = 0;
};

// Result of a host name look-up.
struct Resolved {
    std::optional<Endpoint> address;  // port 0
    int error = 0;                    // set when there is no address
};

// The "socket library": started and shut down by the link's use count, makes ports, resolves names.
class DatagramTransport {
public:
    virtual ~DatagramTransport() = default;

    // Starts the library; false when it cannot be started.
    virtual bool Startup() = 0;
    // Shuts the library down when the last user has closed.
    virtual void Cleanup() = 0;
    // Creates an unbound UDP socket, or nothing on failure (see LastError).
    virtual std::unique_ptr<DatagramPort> OpenPort() = 0;
    // Looks up a host name and returns its first IPv4 address. May block on the system resolver.
    virtual Resolved ResolveHost(const std::string& name) = 0;
    // Looks an address up by address; nothing when it has no name. May block on the system resolver.
    virtual std::optional<std::string> HostNameOf(const std::array<std::uint8_t, 4>& address) = 0;
    // The code of the last failed OpenPort.
    virtual int LastError() const = 0;
};

}  // namespace ksx
