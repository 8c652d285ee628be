// The real transport: the system's sockets over IPv4 (platform/socket_system.h: BSD sockets, or
// Windows Sockets 2) and its resolver. Startup starts the socket library (on Linux there is none to
// start: it never fails), Cleanup stops it. This is the transport a KsxContext uses unless it is
// given another.
#pragma once

#include "link/datagram_port.h"

namespace ksx {

class SocketTransport : public DatagramTransport {
public:
    bool Startup() override;
    void Cleanup() override;
    std::unique_ptr<DatagramPort> OpenPort() override;
    // getaddrinfo with AF_INET; the first address found.
    Resolved ResolveHost(const std::string& name) override;
    // getnameinfo with NI_NAMEREQD.
    std::optional<std::string> HostNameOf(const std::array<std::uint8_t, 4>& address) override;
    int LastError() const override { return lastError_; }

private:
    int lastError_ = 0;
};

}  // namespace ksx
