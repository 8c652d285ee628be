// The link layer: one UDP link to KESTRIX with its settings, the connection handshake, the packet
// numbering, the cutting of outgoing messages into request packets and the reassembly of replies.
// It is driven by one entry point, LinkRequest, which takes a request record and a result record:
//
//   request record   [0..1] length word (little-endian)  [2] operation code (wire::LINK_*)  [3..] data
//   result record    [0..1] status word (little-endian)  [2..] data; failure texts zero-terminated
//
// The two records may be the same storage. Every wait blocks the calling thread (LinkWaits: 0.5 s per
// handshake or synchronisation datagram, 5 s per reply packet by default) and ends at once after
// ksx::InterruptWaits. A Link is used from one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/datagram_port.h"
#include "link/ksx.h"
#include "link/wire.h"

namespace ksx {

// The link settings; changed only by setting texts and surviving close and open.
struct LinkSettings {
    static constexpr std::size_t kNodeListSize = 80;
    static constexpr std::size_t kMaxNodeText = kNodeListSize - 2;  // the list needs two zero bytes after it
    static constexpr const char* kBuiltInNode = "localhost";

    LinkSettings();

    // Host names, each ended by a zero byte, the list ended by one more zero byte.
    std::array<char, kNodeListSize> nodeList{};
    std::uint16_t port = wire::kDefaultPort;
    std::int32_t packetLength = wire::kMaxPacketLength;
    bool smallBlocks = false;
    bool poolMode = false;
    std::uint8_t handshakeFlag = 0;
    bool polling = false;
    std::uint32_t pollInterval = 10000;    // microseconds; kept, not used by any wait
    std::uint32_t pollInterval2 = 100000;  // microseconds; kept, not used by any wait
    std::uint32_t timeout = 5;             // seconds; kept, not used by any wait

    // The entries of the node list in order, as the open tries them in pool mode.
    std::vector<std::string> Nodes() const;
};

// Applies one setting text, matched with case against the keywords. False (and nothing changed) for
// an unknown keyword, a value with a non-digit, a node text over kMaxNodeText characters, or a packet
// length outside 16..1472.
bool ApplySetting(LinkSettings& settings, std::string_view text);

// Reads "%d.%d.%d.%d" the way the C library's scanf does (blanks before each number, an optional
// sign, trailing text ignored), keeping the low 8 bits of each number.
std::optional<std::array<std::uint8_t, 4>> ReadDottedQuad(std::string_view text);

class Link {
public:
    // Uses `transport` for every socket, look-up and library start. Owns nothing of the caller's.
    explicit Link(std::shared_ptr<DatagramTransport> transport);
    // Closes the socket without telling the peer.
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Carries out the operation of a request record and writes the result record (see the top of
    // this file). A record too short for its length word and operation code, or a result too short
    // for a status word, does nothing; texts and received messages are cut to the result's room.
    // Blocks as the operation needs.
    void Request(std::span<const std::uint8_t> request, std::span<std::uint8_t> result);

    // Takes one datagram from the peer if one is already waiting, without waiting, into `buffer`
    // (1472 bytes for a notification). Returns its length, or nothing when none was waiting or it
    // did not fit. Datagrams from other sources are dropped.
    std::optional<std::size_t> PollDatagram(std::span<std::uint8_t> buffer);

    void SetWaits(const LinkWaits& waits) { waits_ = waits; }
    const LinkWaits& Waits() const { return waits_; }

    // Read-only views for diagnostics and tests.
    const LinkSettings& settings() const { return settings_; }
    bool IsOpen() const { return port_ != nullptr; }
    int SocketLibraryUseCount() const { return libraryUseCount_; }
    std::uint16_t TransmitNumber() const { return transmitNumber_; }
    std::uint16_t ExpectedNumber() const { return expectedNumber_; }
    std::uint16_t RepeatMark() const { return repeatMark_; }
    std::uint16_t LocalPort() const { return localPort_; }
    const Endpoint& Peer() const { return peer_; }
    // The port KESTRIX answered the handshake from (most often the peer's port).
    std::uint16_t ReplyPort() const { return replyPort_; }

private:
    enum class Outcome { kDatagram, kNothing, kError };
    struct Taken {
        Outcome outcome;
        std::size_t length;
    };
    enum class Answer { kAccepted, kRefused, kNone };

    std::uint16_t Open(std::string& text);
    std::uint16_t OpenNode(const std::string& node, const Endpoint& address, std::string& text);
    Answer ConnectAttempt(std::string& text);
    std::string RefusalText(const std::uint8_t* holder);
    void Close();
    std::uint16_t Synchronise();
    std::uint16_t Transmit(std::span<const std::uint8_t> message);
    std::uint16_t TransmitLastRequest();
    std::uint16_t Receive(std::span<std::uint8_t> result);

    // Whose datagrams a wait takes: KESTRIX's (the node's address and the port that answered the
    // handshake), or, during the handshake, any port of the node's address.
    enum class From { kKestrix, kNodeAddress };
    Taken TakeDatagram(std::span<std::uint8_t> buffer, std::chrono::microseconds wait, From from = From::kKestrix);
    Taken TakeDatagramUntil(std::span<std::uint8_t> buffer, std::chrono::steady_clock::time_point deadline, From from);
    bool SendWhole(std::span<const std::uint8_t> datagram);
    bool SendControl(std::uint8_t type, std::uint8_t flag, std::uint16_t number);
    void Log(const std::string& line);

    std::shared_ptr<DatagramTransport> transport_;
    LinkSettings settings_;
    LinkWaits waits_;

    std::unique_ptr<DatagramPort> port_;
    int libraryUseCount_ = 0;
    Endpoint peer_;
    std::uint16_t replyPort_ = 0;
    std::uint16_t lastSourcePort_ = 0;  // the source port of the last datagram taken
    bool portTied_ = false;             // the socket was connected to KESTRIX
    bool opening_ = false;              // an open is under way: its waits may give way (ksx::YieldingWaits)
    std::uint16_t localPort_ = 0;
    std::size_t currentNode_ = 0;  // offset of the current entry in the node list

    std::uint16_t transmitNumber_ = 0;
    std::uint16_t expectedNumber_ = 0;
    std::uint16_t repeatMark_ = 0;

    std::vector<std::uint8_t> lastRequest_;
    bool hasLastRequest_ = false;
    std::uint16_t lastRequestFirstNumber_ = 0;
    std::uint16_t lastTransmittedLength_ = 0;

    std::array<std::uint8_t, wire::kMaxPacketLength> packet_{};   // outgoing datagrams
    std::array<std::uint8_t, wire::kMaxPacketLength> inbound_{};  // incoming datagrams
};

}  // namespace ksx

// Carries out one link operation on the current KsxContext's link (see ksx::Link::Request).
void LinkRequest(std::span<const std::uint8_t> request, std::span<std::uint8_t> result);
