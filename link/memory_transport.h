// An in-memory transport for tests and fuzz targets. Datagrams "arrive" from a queue that the owner
// fills, either up front or from a responder that sees each datagram the link sends; every send is
// recorded; each step of the socket library can be made to fail. Nothing blocks: a wait on an empty
// queue is a time-out at once, whatever its length.
//
// Thread-safe: the owner may fill the queue and read the record from another thread than the one
// the link runs on. A responder runs on the link's thread, inside the send, with no lock held.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "link/datagram_port.h"

namespace ksx {

class MemoryTransport : public DatagramTransport {
public:
    struct Datagram {
        Endpoint peer;  // source of an arriving datagram, destination of a sent one
        std::vector<std::uint8_t> bytes;
    };

    // Failures to inject; 0 / false / nothing means "works".
    struct Faults {
        bool startupFails = false;
        int openError = 0;       // OpenPort fails with this code
        int bindError = 0;       // Bind fails with this code
        int localPortError = 0;  // LocalPort fails with this code
        int connectError = 0;    // Connect fails with this code
        bool bufferSizeUnreadable = false;
        bool setReceiveBufferFails = false;
        bool setSendBufferFails = false;
        int receiveError = 0;                  // every receive fails with this code
        std::optional<std::size_t> sendLimit;  // a send reports at most this many bytes
        int sendsBeforeFailure = -1;           // after this many sends every send fails; -1 never
    };

    MemoryTransport();

    // The local address the port reports as its source and its bound port.
    static constexpr std::uint16_t kLocalPort = 40000;

    void SetFaults(const Faults& faults);
    // Buffer sizes a new port reports before any are set.
    void SetInitialBufferSizes(int receive, int send);
    // Name look-ups: names not added fail with WSAHOST_NOT_FOUND; addresses not named have no name.
    void AddHost(const std::string& name, std::array<std::uint8_t, 4> address);
    void AddHostName(std::array<std::uint8_t, 4> address, const std::string& name);

    // Queues a datagram to arrive from `from`.
    void Deliver(const Endpoint& from, std::vector<std::uint8_t> bytes);
    // Called with each datagram the link sends, after it is recorded.
    void SetResponder(std::function<void(const Datagram&)> responder);

    std::vector<Datagram> Sent() const;
    std::size_t Pending() const;
    int Startups() const;
    int Cleanups() const;
    int OpenPorts() const;  // ports currently open
    // Every peer a port was connected to, in order; an untied port adds 0.0.0.0:0.
    std::vector<Endpoint> Connects() const;
    // The timeouts the last kReceiveWaitsKept receives were given, oldest first.
    static constexpr std::size_t kReceiveWaitsKept = 64;
    std::vector<std::chrono::microseconds> ReceiveWaits() const;
    // Every buffer size a port set, in order.
    std::vector<std::pair<SocketBuffer, int>> BufferSizesSet() const;

    // DatagramTransport
    bool Startup() override;
    void Cleanup() override;
    std::unique_ptr<DatagramPort> OpenPort() override;
    Resolved ResolveHost(const std::string& name) override;
    std::optional<std::string> HostNameOf(const std::array<std::uint8_t, 4>& address) override;
    int LastError() const override;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace ksx
