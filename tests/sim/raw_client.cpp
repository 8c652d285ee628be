/*
 * Speaks the client's side of the protocol over a loopback UDP socket and leaves tests in control
 * of single packets. Free functions build messages and cut them into numbered packets; the client
 * sends these and joins reply packets back into one message. Connect, then Sync, must come before
 * requests, because they set the packet length and the two running numbers that sending and
 * receiving rely on. Those numbers are open to tests, which change them to provoke gaps and
 * repeats.
 */
#include "tests/sim/raw_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "link/wire.h"

namespace sim_test {

// A packet too short for its header reads as number 0, which a wrapped count can also produce;
// check the length where that matters.
std::uint16_t Packet::number() const { return bytes.size() < 4 ? 0 : wire::Get16(bytes.data() + 2); }

// The length test comes first and keeps the comparison inside the buffer.
bool Packet::HasMagic() const { return bytes.size() >= 16 && std::memcmp(bytes.data() + 8, wire::kMagic, 8) == 0; }

// GoogleTest finds this by argument lookup and uses it in failure messages. The dump stops after
// 40 bytes to keep large packets readable.
void PrintTo(const Packet& packet, std::ostream* os) {
    char head[64];
    std::snprintf(head, sizeof head, "type 0x%02x flag %u number %u length %zu:", packet.type(), packet.flag(),
                  packet.number(), packet.bytes.size());
    *os << head;
    for (std::size_t i = 0; i < packet.bytes.size() && i < 40; ++i) {
        std::snprintf(head, sizeof head, " %02x", packet.bytes[i]);
        *os << head;
    }
    if (packet.bytes.size() > 40) *os << " ...";
}

Bytes RequestMessage(std::uint8_t command, std::uint8_t subCommand, std::uint8_t id, const Bytes& parameters) {
    // Parameters are padded to an even length with a zero: "do start" with its terminator has 9
    // bytes, takes 10 and gives a message of 19.
    Bytes message(9 + parameters.size() + parameters.size() % 2, 0);
    message[5] = 2;
    message[6] = command;
    message[7] = subCommand;
    message[8] = id;
    std::copy(parameters.begin(), parameters.end(), message.begin() + 9);
    return message;
}

Bytes TextParameter(std::string_view text) {
    Bytes bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

Bytes ControlPacket(std::uint8_t type, std::uint8_t flag, std::uint16_t number) {
    return test_support::packets::Control(type, flag, number);
}

Bytes ConnectPacket(std::size_t length) {
    Bytes packet = ControlPacket(wire::PKT_CONNECT, 0, 1);
    // The size of the datagram is itself the offer for the packet length, hence the zero fill. A
    // length under 16 would cut into the magic.
    packet.resize(length, 0);
    return packet;
}

Bytes RequestPacket(std::uint16_t number, std::uint8_t flag, std::span<const std::uint8_t> piece) {
    Bytes packet(4 + piece.size(), 0);
    packet[0] = wire::PKT_REQUEST;
    packet[1] = flag;
    wire::Put16(packet.data() + 2, number);
    std::copy(piece.begin(), piece.end(), packet.begin() + 4);
    return packet;
}

// packetLength must be greater than 4, since the header takes 4 bytes of each packet. With 16, a
// message of 19 bytes becomes pieces of 12 and 7 with flags 1 and 0.
std::vector<Bytes> CutRequest(const Bytes& message, std::uint16_t first, std::size_t packetLength) {
    std::vector<Bytes> packets;
    const std::size_t piece = packetLength - 4;
    std::size_t offset = 0;
    // The body runs once even for an empty message, which gives a single last packet without data.
    do {
        const std::size_t length = std::min(piece, message.size() - offset);
        const bool more = offset + length < message.size();
        packets.push_back(RequestPacket(static_cast<std::uint16_t>(first + packets.size()), more ? 1 : 0,
                                        std::span<const std::uint8_t>(message.data() + offset, length)));
        offset += length;
    } while (offset < message.size());
    return packets;
}

std::uint32_t Reply::U32(std::size_t offset) const {
    // A message that is too short yields a conspicuous value instead of a read past its end, so
    // the test's comparison fails visibly.
    return message.size() < offset + 4 ? 0xDEADBEEF : wire::Get32(message.data() + offset);
}

std::string Reply::Text(std::size_t offset) const {
    if (message.size() <= offset) return "<no text>";
    auto begin = message.begin() + static_cast<std::ptrdiff_t>(offset);
    auto zero = std::find(begin, message.end(), std::uint8_t{0});
    if (zero == message.end()) return "<no terminator>";
    return std::string(begin, zero);
}

RawClient::RawClient() = default;
RawClient::~RawClient() = default;

void RawClient::Send(std::span<const std::uint8_t> bytes) {
    socket_.SendTo(ksx::Endpoint{{127, 0, 0, 1}, serverPort_}, bytes);
}

std::optional<Packet> RawClient::Receive(std::chrono::milliseconds timeout) {
    auto datagram = socket_.Receive(timeout);
    if (!datagram) return std::nullopt;
    return Packet{std::move(datagram->bytes)};
}

bool RawClient::QuietFor(std::chrono::milliseconds timeout) { return socket_.QuietFor(timeout); }

std::optional<Packet> RawClient::Connect(std::size_t length) {
    Send(ConnectPacket(length));
    auto answer = Receive();
    if (!answer) {
        ADD_FAILURE() << "no answer to PKT_CONNECT";
        return std::nullopt;
    }
    transmitNumber = 1;
    expectedNumber = answer->number();
    // A refusal's length says nothing about the packet length, so the old value stays. The numbers
    // above are reset either way.
    if (answer->type() == wire::PKT_CONNECT_OK) packetLength = answer->bytes.size();
    return answer;
}

std::optional<Packet> RawClient::Sync(std::uint8_t handshake) {
    Send(ControlPacket(wire::PKT_SYNC, 0, transmitNumber));
    auto answer = Receive();
    // Takes whatever datagram comes first, so a leftover packet from before makes the sync fail.
    if (!answer || answer->type() != wire::PKT_SYNC_REPLY) {
        ADD_FAILURE() << "no PKT_SYNC_REPLY";
        return std::nullopt;
    }
    expectedNumber = answer->number();
    // Sent after the reply has arrived; its flag carries the handshake value, such as the request
    // for stop notifications.
    Send(ControlPacket(wire::PKT_SYNC_CONFIRM, handshake, transmitNumber));
    return answer;
}

bool RawClient::Open(std::size_t length, std::uint8_t handshake) {
    auto connected = Connect(length);
    if (!connected || connected->type() != wire::PKT_CONNECT_OK) {
        ADD_FAILURE() << "not connected";
        return false;
    }
    return Sync(handshake).has_value();
}

void RawClient::SendRequest(const Bytes& message) {
    // The message is cut once, before the loop, so raising transmitNumber inside it does not
    // disturb the numbers already given.
    for (const Bytes& packet : CutRequest(message, transmitNumber, packetLength)) {
        Send(packet);
        ++transmitNumber;
    }
}

// The timeout applies to each packet, not to the whole reply. If it runs out midway the pieces are
// lost, but expectedNumber stays past them.
std::optional<Reply> RawClient::ReceiveReply(std::chrono::milliseconds timeout) {
    Reply reply;
    while (true) {
        auto packet = Receive(timeout);
        if (!packet) return std::nullopt;
        if (packet->type() != wire::PKT_REPLY || packet->bytes.size() <= 4 || packet->number() != expectedNumber) {
            // Kept rather than dropped, so a test can assert that nothing unexpected arrived.
            skipped.push_back(*packet);
            continue;
        }
        ++expectedNumber;
        reply.message.insert(reply.message.end(), packet->bytes.begin() + 4, packet->bytes.end());
        reply.packets.push_back(*packet);
        // The simulator pauses after such a packet until it is acknowledged, so without this a
        // long reply would stall here.
        if (packet->flag() == wire::kFlagMoreAck) Send(ControlPacket(wire::PKT_ACK, 0, 0));
        if (packet->flag() == wire::kFlagLast) return reply;
    }
}

std::optional<Reply> RawClient::Call(std::uint8_t command, std::uint8_t subCommand, const Bytes& parameters) {
    // The id is not compared with the reply's here; tests do that through lastId.
    SendRequest(RequestMessage(command, subCommand, NextId(), parameters));
    return ReceiveReply();
}

std::optional<Reply> RawClient::Command(std::string_view line) {
    return Call(wire::CMD_COMMAND, wire::SUB_COMMAND_LINE, TextParameter(line));
}

}  // namespace sim_test
