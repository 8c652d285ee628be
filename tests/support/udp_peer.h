// Test fixtures for the wire protocol: a UDP socket on 127.0.0.1 that stands in for KESTRIX (or for
// any other party), packet builders and parsers, and a scripted KESTRIX that keeps the packet
// numbers of a connection so that a test only says what to answer.
//
// All of it is meant to run on the test's thread while the code under test (a Ksx* call, the ksx
// program) runs on another thread or in another process. Every wait is bounded by a timeout.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "link/datagram_port.h"
#include "platform/socket_handle.h"
#include "tests/support/wait_until.h"

namespace test_support {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// One received datagram and where it came from. Prints as a decoded packet in gtest failures.
struct Datagram {
    Bytes bytes;
    ksx::Endpoint source;
};
void PrintTo(const Datagram& datagram, std::ostream* os);

// A UDP socket bound to 127.0.0.1 on a port the system picks, with a 4 MiB receive buffer (a burst
// of packets is not lost before the test reads it). Throws std::runtime_error if it cannot be set up.
class UdpPeer {
public:
    UdpPeer();
    ~UdpPeer();
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    std::uint16_t port() const { return port_; }
    ksx::Endpoint endpoint() const;

    // Waits up to `timeout` for one datagram and remembers its source as the client.
    std::optional<Datagram> Receive(std::chrono::milliseconds timeout = kGenerousWait);
    // True when no datagram arrives within `timeout` (use short ones: this always waits it out).
    bool QuietFor(std::chrono::milliseconds timeout);
    // Sends to the client (the source of the last datagram received, or the one set).
    void Send(std::span<const std::uint8_t> bytes);
    void SendTo(const ksx::Endpoint& to, std::span<const std::uint8_t> bytes);
    const std::optional<ksx::Endpoint>& client() const { return client_; }
    void SetClient(const ksx::Endpoint& client) { client_ = client; }

private:
    platform::SocketHandle fd_ = platform::kNoSocket;
    std::uint16_t port_ = 0;
    std::optional<ksx::Endpoint> client_;
};

// ---- Packets -----------------------------------------------------------------------------------
namespace packets {

// A decoded datagram. `payload` is everything after the 4-byte header.
struct Packet {
    std::uint8_t type = 0;
    std::uint8_t flag = 0;
    std::uint16_t number = 0;
    bool magic = false;  // at least 16 bytes with "KESTRIX\0" at 8..15
    Bytes payload;
};
// Nothing for a datagram shorter than the header.
std::optional<Packet> Parse(std::span<const std::uint8_t> datagram);

// A 16-byte control packet: type, flag, number, bytes 4..7, the magic.
Bytes Control(std::uint8_t type, std::uint8_t flag, std::uint16_t number, std::array<std::uint8_t, 4> bytes4 = {});
// PKT_CONNECT_OK of `length` bytes (at least 16; the client takes it as its packet length).
Bytes ConnectOk(std::uint16_t number, std::size_t length = 16);
Bytes ConnectRefused(std::uint16_t number, std::array<std::uint8_t, 4> holder);
Bytes SyncReply(std::uint16_t number);
Bytes Resync();
Bytes Notify(std::uint8_t flag = 0);
// One PKT_REPLY: type, flag, number, payload.
Bytes ReplyPacket(std::uint16_t number, std::uint8_t flag, std::span<const std::uint8_t> payload);
// A reply message cut into PKT_REPLY packets of at most `packetLength` bytes, numbered from
// `firstNumber`, flags 1 (more) and 0 (last); with ackEvery = N every Nth packet but the last asks
// for an acknowledgement (flag 2).
std::vector<Bytes> ReplyPackets(std::span<const std::uint8_t> message, std::size_t packetLength,
                                std::uint16_t firstNumber, int ackEvery = 0);

// A reply message: flags (0x08 toggle valid, 0x10 the toggle), two unexamined bytes, status, the id
// answered, the result fields.
Bytes ReplyMessage(std::uint8_t flags, std::uint8_t status, std::uint8_t id, std::span<const std::uint8_t> fields = {});

// A request message as the client sends it.
struct Request {
    std::uint8_t size = 0;
    std::uint8_t command = 0;
    std::uint8_t sub = 0;
    std::uint8_t id = 0;
    Bytes params;   // everything after byte 9, padding included
    Bytes message;  // the whole message
};
// Nothing for a message shorter than its 9-byte header.
std::optional<Request> ParseRequest(std::span<const std::uint8_t> message);

// Little-endian field builders for result fields.
Bytes Le16(std::uint16_t value);
Bytes Le32(std::uint32_t value);
Bytes Text(const std::string& text);  // the text and its zero byte
Bytes Concat(std::initializer_list<Bytes> parts);

}  // namespace packets

// KESTRIX as a test scripts it: the client's handshake and synchronisation, request reassembly and
// reply numbering, over a UdpPeer. The toggle alternates 0x18, 0x08, 0x18, ... per answered request.
class ScriptedKestrix {
public:
    UdpPeer& peer() { return peer_; }
    std::uint16_t port() const { return peer_.port(); }

    // Waits for a PKT_CONNECT and answers PKT_CONNECT_OK of `length` bytes carrying `number`, the
    // number of the next reply packet. Returns the PKT_CONNECT, or nothing on time-out.
    std::optional<Datagram> AcceptConnect(std::size_t length = 1024, std::uint16_t number = 700);
    // Waits for a PKT_SYNC, answers PKT_SYNC_REPLY with `number` (the next reply packet's number)
    // and waits for the PKT_SYNC_CONFIRM, which it returns.
    std::optional<Datagram> AnswerSync(std::uint16_t number = 1000);

    // Reassembles one request message from PKT_REQUEST packets (up to the packet with flag 0).
    // Datagrams of other types are skipped; each packet is awaited up to `timeout`.
    std::optional<Bytes> ReceiveRequest(std::chrono::milliseconds timeout = kGenerousWait);
    // Sends a reply message in packets numbered from nextReplyNumber (which advances).
    void SendReply(std::span<const std::uint8_t> message, int ackEvery = 0);
    // Receives one request and answers it with `status`, its message id, the next toggle and the
    // fields. Returns the request (nothing on time-out).
    std::optional<packets::Request> Answer(std::uint8_t status, std::span<const std::uint8_t> fields = {});
    // The flags byte the next Answer uses, then alternates.
    std::uint8_t NextToggleFlags();

    std::size_t packetLength = 1024;    // set by AcceptConnect
    std::uint16_t nextReplyNumber = 0;  // set by AcceptConnect / AnswerSync
    std::uint8_t toggle = 0;            // 0 or 0x10: the toggle of the next answer

private:
    UdpPeer peer_;
};

}  // namespace test_support
