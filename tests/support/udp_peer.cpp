#include "tests/support/udp_peer.h"

#include <cstring>
#include <stdexcept>

#include "link/wire.h"
#include "link/wire_dump.h"
#include "platform/socket_system.h"

namespace test_support {

void PrintTo(const Datagram& datagram, std::ostream* os) {
    *os << "datagram from " << ksx::ToString(datagram.source) << ": " << wire::DescribePacket(datagram.bytes);
}

UdpPeer::UdpPeer() {
    if (!platform::StartSockets()) throw std::runtime_error("UdpPeer: no socket library");
    fd_ = platform::OpenSocket(SOCK_DGRAM);
    if (fd_ == platform::kNoSocket) throw std::runtime_error("UdpPeer: socket failed");
    const int size = 4 << 20;
    platform::SetSocketOption(fd_, SOL_SOCKET, SO_RCVBUF, size);
#ifdef SO_RCVBUFFORCE
    platform::SetSocketOption(fd_, SOL_SOCKET, SO_RCVBUFFORCE, size);  // allowed as root; else ignored
#endif
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) throw std::runtime_error("UdpPeer: bind failed");
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
}

UdpPeer::~UdpPeer() {
    platform::CloseSocket(fd_);
    platform::StopSockets();
}

ksx::Endpoint UdpPeer::endpoint() const { return ksx::Endpoint{{127, 0, 0, 1}, port_}; }

std::optional<Datagram> UdpPeer::Receive(std::chrono::milliseconds timeout) {
    int ready;
    do {
        ready = platform::WaitReadable(fd_, timeout);
    } while (ready < 0 && platform::IsInterruptedError(platform::LastSocketError()));
    if (ready <= 0) return std::nullopt;
    Datagram datagram;
    datagram.bytes.resize(65536);
    sockaddr_in from{};
    const long n = platform::ReceiveDatagram(fd_, datagram.bytes.data(), datagram.bytes.size(), false, &from);
    if (n < 0) return std::nullopt;
    datagram.bytes.resize(static_cast<std::size_t>(n));
    std::memcpy(datagram.source.address.data(), &from.sin_addr.s_addr, 4);
    datagram.source.port = ntohs(from.sin_port);
    client_ = datagram.source;
    return datagram;
}

bool UdpPeer::QuietFor(std::chrono::milliseconds timeout) { return platform::WaitReadable(fd_, timeout) == 0; }

void UdpPeer::Send(std::span<const std::uint8_t> bytes) {
    if (!client_) throw std::runtime_error("UdpPeer: no client to send to");
    SendTo(*client_, bytes);
}

void UdpPeer::SendTo(const ksx::Endpoint& to, std::span<const std::uint8_t> bytes) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    std::memcpy(&sa.sin_addr.s_addr, to.address.data(), 4);
    sa.sin_port = htons(to.port);
    if (platform::SendDatagram(fd_, bytes.data(), bytes.size(), &sa) != static_cast<long>(bytes.size()))
        throw std::runtime_error("UdpPeer: sendto failed");
}

// ---- Packets -------------------------------------------------------------------------------------
namespace packets {

std::optional<Packet> Parse(std::span<const std::uint8_t> datagram) {
    if (datagram.size() < wire::kHeaderSize) return std::nullopt;
    Packet packet;
    packet.type = datagram[wire::kOffType];
    packet.flag = datagram[wire::kOffFlag];
    packet.number = wire::Get16(datagram.data() + wire::kOffNumber);
    packet.magic =
        datagram.size() >= wire::kControlSize && std::memcmp(datagram.data() + wire::kOffMagic, wire::kMagic, 8) == 0;
    packet.payload.assign(datagram.begin() + wire::kHeaderSize, datagram.end());
    return packet;
}

Bytes Control(std::uint8_t type, std::uint8_t flag, std::uint16_t number, std::array<std::uint8_t, 4> bytes4) {
    Bytes packet(wire::kControlSize, 0);
    packet[wire::kOffType] = type;
    packet[wire::kOffFlag] = flag;
    wire::Put16(packet.data() + wire::kOffNumber, number);
    std::memcpy(packet.data() + 4, bytes4.data(), 4);
    std::memcpy(packet.data() + wire::kOffMagic, wire::kMagic, 8);
    return packet;
}

Bytes ConnectOk(std::uint16_t number, std::size_t length) {
    Bytes packet = Control(wire::PKT_CONNECT_OK, 0, number);
    packet.resize(std::max(length, wire::kControlSize), 0);
    return packet;
}

Bytes ConnectRefused(std::uint16_t number, std::array<std::uint8_t, 4> holder) {
    return Control(wire::PKT_CONNECT_REFUSED, 0, number, holder);
}

Bytes SyncReply(std::uint16_t number) { return Control(wire::PKT_SYNC_REPLY, 0, number); }

Bytes Resync() { return Control(wire::PKT_RESYNC, 0, 0); }

Bytes Notify(std::uint8_t flag) { return Control(wire::PKT_NOTIFY, flag, 0); }

Bytes ReplyPacket(std::uint16_t number, std::uint8_t flag, std::span<const std::uint8_t> payload) {
    Bytes packet{wire::PKT_REPLY, flag, 0, 0};
    wire::Put16(packet.data() + wire::kOffNumber, number);
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

std::vector<Bytes> ReplyPackets(std::span<const std::uint8_t> message, std::size_t packetLength,
                                std::uint16_t firstNumber, int ackEvery) {
    std::vector<Bytes> out;
    const std::size_t piece = packetLength - wire::kHeaderSize;
    std::size_t offset = 0;
    do {
        const std::size_t n = std::min(piece, message.size() - offset);
        const bool last = offset + n >= message.size();
        std::uint8_t flag = last ? wire::kFlagLast : wire::kFlagMore;
        if (!last && ackEvery > 0 && (out.size() + 1) % static_cast<std::size_t>(ackEvery) == 0)
            flag = wire::kFlagMoreAck;
        out.push_back(
            ReplyPacket(static_cast<std::uint16_t>(firstNumber + out.size()), flag, message.subspan(offset, n)));
        offset += n;
    } while (offset < message.size());
    return out;
}

Bytes ReplyMessage(std::uint8_t flags, std::uint8_t status, std::uint8_t id, std::span<const std::uint8_t> fields) {
    Bytes message{flags, 0, 0, status, id};
    message.insert(message.end(), fields.begin(), fields.end());
    return message;
}

std::optional<Request> ParseRequest(std::span<const std::uint8_t> message) {
    if (message.size() < wire::kReqHeader) return std::nullopt;
    Request request;
    request.size = message[wire::kReqOffSize];
    request.command = message[wire::kReqOffCommand];
    request.sub = message[wire::kReqOffSub];
    request.id = message[wire::kReqOffId];
    request.params.assign(message.begin() + wire::kReqOffParams, message.end());
    request.message.assign(message.begin(), message.end());
    return request;
}

Bytes Le16(std::uint16_t value) {
    Bytes b(2);
    wire::Put16(b.data(), value);
    return b;
}

Bytes Le32(std::uint32_t value) {
    Bytes b(4);
    wire::Put32(b.data(), value);
    return b;
}

Bytes Text(const std::string& text) {
    Bytes b(text.begin(), text.end());
    b.push_back(0);
    return b;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

}  // namespace packets

// ---- ScriptedKestrix -----------------------------------------------------------------------------

std::optional<Datagram> ScriptedKestrix::AcceptConnect(std::size_t length, std::uint16_t number) {
    for (;;) {
        auto datagram = peer_.Receive();
        if (!datagram) return std::nullopt;
        if (datagram->bytes.empty() || datagram->bytes[0] != wire::PKT_CONNECT) continue;
        peer_.Send(packets::ConnectOk(number, length));
        packetLength = length;
        nextReplyNumber = number;
        return datagram;
    }
}

std::optional<Datagram> ScriptedKestrix::AnswerSync(std::uint16_t number) {
    for (;;) {
        auto datagram = peer_.Receive();
        if (!datagram) return std::nullopt;
        if (datagram->bytes.empty() || datagram->bytes[0] != wire::PKT_SYNC) continue;
        peer_.Send(packets::SyncReply(number));
        nextReplyNumber = number;
        break;
    }
    for (;;) {
        auto datagram = peer_.Receive();
        if (!datagram) return std::nullopt;
        if (!datagram->bytes.empty() && datagram->bytes[0] == wire::PKT_SYNC_CONFIRM) return datagram;
    }
}

std::optional<Bytes> ScriptedKestrix::ReceiveRequest(std::chrono::milliseconds timeout) {
    Bytes message;
    for (;;) {
        auto datagram = peer_.Receive(timeout);
        if (!datagram) return std::nullopt;
        auto packet = packets::Parse(datagram->bytes);
        if (!packet || packet->type != wire::PKT_REQUEST) continue;
        message.insert(message.end(), packet->payload.begin(), packet->payload.end());
        if (packet->flag == wire::kFlagLast) return message;
    }
}

void ScriptedKestrix::SendReply(std::span<const std::uint8_t> message, int ackEvery) {
    for (const Bytes& packet : packets::ReplyPackets(message, packetLength, nextReplyNumber, ackEvery)) {
        peer_.Send(packet);
        ++nextReplyNumber;
    }
}

std::uint8_t ScriptedKestrix::NextToggleFlags() {
    const std::uint8_t flags = static_cast<std::uint8_t>(wire::kToggleValid | toggle);
    toggle ^= wire::kToggleBit;
    return flags;
}

std::optional<packets::Request> ScriptedKestrix::Answer(std::uint8_t status, std::span<const std::uint8_t> fields) {
    auto message = ReceiveRequest();
    if (!message) return std::nullopt;
    auto request = packets::ParseRequest(*message);
    if (!request) return std::nullopt;
    SendReply(packets::ReplyMessage(NextToggleFlags(), status, request->id, fields));
    return request;
}

}  // namespace test_support
