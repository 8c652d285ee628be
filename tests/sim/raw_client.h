// A raw-datagram client for the simulator tests: a UDP socket on 127.0.0.1 (test_support::UdpPeer:
// port chosen by the system, 4 MiB receive buffer) that sends hand-made packets and reads what
// comes back, plus
// builders for the packets and request messages a KESTRIX client sends. Every wait is bounded.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/udp_peer.h"

namespace sim_test {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// A datagram as gtest prints it: type, flag, number, length and the first bytes.
struct Packet {
    Bytes bytes;
    std::uint8_t type() const { return bytes.empty() ? 0 : bytes[0]; }
    std::uint8_t flag() const { return bytes.size() < 2 ? 0 : bytes[1]; }
    std::uint16_t number() const;
    bool HasMagic() const;
};
void PrintTo(const Packet& packet, std::ostream* os);

// Request message: 9 header bytes, parameters, padded to an even parameter count.
Bytes RequestMessage(std::uint8_t command, std::uint8_t subCommand, std::uint8_t id, const Bytes& parameters = {});
// A text parameter (text, its zero byte).
Bytes TextParameter(std::string_view text);
Bytes ControlPacket(std::uint8_t type, std::uint8_t flag, std::uint16_t number);
// PKT_CONNECT of `length` bytes.
Bytes ConnectPacket(std::size_t length = 1472);
Bytes RequestPacket(std::uint16_t number, std::uint8_t flag, std::span<const std::uint8_t> piece);
// Cuts a message into PKT_REQUEST packets of at most `packetLength` bytes, numbered from `first`.
std::vector<Bytes> CutRequest(const Bytes& message, std::uint16_t first, std::size_t packetLength);

// A reply message put together from PKT_REPLY packets, with the packets it came in.
struct Reply {
    Bytes message;
    std::vector<Packet> packets;
    std::uint8_t flags() const { return message.empty() ? 0 : message[0]; }
    std::uint8_t status() const { return message.size() < 4 ? 0 : message[3]; }
    std::uint8_t id() const { return message.size() < 5 ? 0 : message[4]; }
    // Result field helpers, at reply offsets.
    std::uint32_t U32(std::size_t offset) const;
    std::string Text(std::size_t offset) const;
};

class RawClient {
public:
    RawClient();
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    std::uint16_t localPort() const { return socket_.port(); }
    void SetServer(std::uint16_t port) { serverPort_ = port; }

    void Send(std::span<const std::uint8_t> bytes);
    // Waits up to `timeout` for one datagram.
    std::optional<Packet> Receive(std::chrono::milliseconds timeout = test_support::kGenerousWait);
    // True when nothing arrives within `timeout` (always waits it out: keep it short).
    bool QuietFor(std::chrono::milliseconds timeout);

    // ---- A well-behaved client's steps; each fails the test (ADD_FAILURE) when the answer is wrong.
    // Connects with a PKT_CONNECT of `length` bytes; returns CONNECT_OK's number and sets the
    // expected reply number. Leaves the transmit number at 1.
    std::optional<Packet> Connect(std::size_t length = 1472);
    // Synchronises; returns SYNC_REPLY and sends SYNC_CONFIRM with `handshake` as its flag.
    std::optional<Packet> Sync(std::uint8_t handshake = 0);
    // Connect and Sync.
    bool Open(std::size_t length = 1472, std::uint8_t handshake = 0);
    // Sends a request message (cut to the packet length) under the next transmit numbers.
    void SendRequest(const Bytes& message);
    // Receives one reply message: packets numbered from the expected number, acknowledging a flag 2.
    // Packets with other numbers are kept in `skipped`. Nothing if none completes in time.
    std::optional<Reply> ReceiveReply(std::chrono::milliseconds timeout = test_support::kGenerousWait);
    // SendRequest + ReceiveReply with the next message id.
    std::optional<Reply> Call(std::uint8_t command, std::uint8_t subCommand, const Bytes& parameters = {});
    std::optional<Reply> Command(std::string_view line);  // KsxCommand
    std::uint8_t lastId() const { return id_; }
    std::uint8_t NextId() { return ++id_; }

    std::uint16_t transmitNumber = 1;
    std::uint16_t expectedNumber = 0;
    std::size_t packetLength = 1472;
    std::vector<Packet> skipped;

private:
    test_support::UdpPeer socket_;
    std::uint16_t serverPort_ = 0;
    std::uint8_t id_ = 0;
};

}  // namespace sim_test
