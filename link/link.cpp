#include "link/link.h"

#include <algorithm>
#include <cstring>

#include "link/ksx_context_impl.h"
#include "link/link_log.h"
#include "link/socket_errors.h"

namespace ksx {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// A poll drops at most this many foreign datagrams before it gives up for this time.
constexpr int kMaxForeignPerPoll = 1024;
// Longest single blocking receive inside a yielding wait: a 50 ms wait runs as receives of about
// 20, 20 and 10 ms, with a look at pending requests after each.
constexpr microseconds kYieldSlice = milliseconds(20);
constexpr int kSyncMaxCount = 5;
constexpr int kBufferWanted = 18000;
constexpr int kBufferWantedSmallBlocks = 6000;

// The length is tested first because the receive buffer is reused: past the received length it can
// still hold bytes of an earlier datagram, the magic among them.
bool HasMagic(const std::uint8_t* datagram, std::size_t length) {
    return length >= wire::kControlSize && std::memcmp(datagram + wire::kOffMagic, wire::kMagic, 8) == 0;
}

void WriteStatus(std::span<std::uint8_t> result, std::uint16_t status) { wire::Put16(result.data(), status); }

// Status, then the text and its zero byte, cut to the record's room.
void WriteText(std::span<std::uint8_t> result, std::uint16_t status, const std::string& text) {
    WriteStatus(result, status);
    const std::size_t room = result.size() - 2;
    if (room == 0) return;
    // One byte of the room is kept for the terminator: a 12-byte record has room for 10, so a
    // longer text is cut to 9 characters and the zero lands on index 11, the last byte.
    const std::size_t n = std::min(text.size(), room - 1);
    std::memcpy(result.data() + 2, text.data(), n);
    result[2 + n] = 0;
}

std::string WithSuffix(const char* text, int code) { return std::string(text) + std::string(SocketErrorSuffix(code)); }

}  // namespace

Link::Link(std::shared_ptr<DatagramTransport> transport) : transport_(std::move(transport)) {}

Link::~Link() = default;

// The status word depends on the operation: for open, close and configure 0 is success, while for
// transmit and receive it is the message length and 0 stands for failure. A record too short for
// its fixed part leaves the result untouched.
void Link::Request(std::span<const std::uint8_t> request, std::span<std::uint8_t> result) {
    if (request.size() < 3 || result.size() < 2) return;
    const std::uint16_t lengthWord = wire::Get16(request.data());
    const std::uint8_t operation = request[2];
    // Everything needed from the request is read before the result is written: they may overlap.
    switch (operation) {
        case wire::LINK_OPEN: {
            std::string text;
            const std::uint16_t status = Open(text);
            if (status == 0)
                WriteStatus(result, 0);
            else
                WriteText(result, status, text);
            break;
        }
        case wire::LINK_CLOSE:
            if (request.size() > 3 && request[3] == 0) Close();
            WriteStatus(result, 0);
            break;
        case wire::LINK_CONFIG: {
            const auto data = request.subspan(3);
            const auto end = std::find(data.begin(), data.end(), std::uint8_t{0});
            const std::string text(data.begin(), end);
            if (ApplySetting(settings_, text))
                WriteStatus(result, 0);
            else
                WriteText(result, wire::kLinkStatusSyntax, "syntax error");
            break;
        }
        case wire::LINK_DESCRIBE: {
            std::array<std::uint8_t, wire::kDescribeSize> record{};
            record[0] = 0x01;
            record[1] = 0x21;
            record[2] = 0x34;
            std::memcpy(record.data() + wire::kDescribeOffName, "PC-WINSOCK", 10);
            wire::Put16(record.data() + wire::kDescribeOffMaxMessage,
                        settings_.smallBlocks ? wire::kMaxMessageSmallBlocks : wire::kMaxMessage);
            record[wire::kDescribeOffLast] = 100;
            WriteStatus(result, wire::kDescribeSize);
            std::memcpy(result.data() + 2, record.data(), std::min(record.size(), result.size() - 2));
            break;
        }
        case wire::LINK_TRANSMIT:
        case wire::LINK_TRANSMIT2: {
            // The length word counts the operation byte too: 5 means four message bytes at index 3
            // to 6, so the record must hold at least 7 bytes.
            const std::size_t length = lengthWord == 0 ? 0 : lengthWord - 1u;
            if (3 + length > request.size()) {
                WriteStatus(result, 0);  // the length word claims more than the record holds
                break;
            }
            const std::uint16_t status = Transmit(request.subspan(3, length));
            WriteStatus(result, status);
            break;
        }
        case wire::LINK_RECEIVE: WriteStatus(result, Receive(result)); break;
        case wire::LINK_SYNC: WriteStatus(result, Synchronise()); break;
        case wire::LINK_LAST_LENGTH: WriteStatus(result, lastTransmittedLength_); break;
        case wire::LINK_SEND_NOTIFY:
            SendControl(wire::PKT_NOTIFY, 0, 0);
            WriteStatus(result, 0);
            break;
        case wire::LINK_CHECK: WriteStatus(result, 1); break;
        default: break;  // unknown operation: the result is left as it was
    }
}

std::optional<std::size_t> Link::PollDatagram(std::span<std::uint8_t> buffer) {
    const Taken taken = TakeDatagram(buffer, microseconds(0));
    if (taken.outcome != Outcome::kDatagram) return std::nullopt;
    return taken.length;
}

// ---- Open and close ---------------------------------------------------------------------------

std::uint16_t Link::Open(std::string& text) {
    if (!port_) {
        if (!transport_->Startup()) {
            text = "TCP/IP not ready, check configuration";
            return wire::kLinkStatusNotReady;
        }
        ++libraryUseCount_;
    }
    currentNode_ = 0;
    std::uint16_t status = 0;
    // Only the open gives way to an editor's request: once KESTRIX has accepted, the attempt is
    // finished whole, or KESTRIX would be left with half a session.
    opening_ = true;
    struct Opening {
        bool& flag;
        ~Opening() { flag = false; }
    } opening{opening_};
    for (;;) {
        const auto& list = settings_.nodeList;
        const std::size_t nodeLength = strnlen(list.data() + currentNode_, list.size() - currentNode_);
        const std::string node(list.data() + currentNode_, nodeLength);

        // Name resolution: a host name first, then the dotted form. Without pool mode, failing here
        // ends the open as it stands: no close, no log line. In pool mode the failure is logged and
        // the next node is tried, as for any other failure of a node.
        Resolved resolved = transport_->ResolveHost(node);
        if (!resolved.address) {
            if (const auto quad = ReadDottedQuad(node)) resolved.address = Endpoint{*quad, 0};
        }
        text.clear();
        if (!resolved.address) {
            text = "node name (" + node + ") unknown" + std::string(SocketErrorSuffix(resolved.error));
            status = wire::kLinkStatusFailed;
            if (!settings_.poolMode) return status;
        } else {
            status = OpenNode(node, *resolved.address, text);
        }
        if (!settings_.poolMode) break;
        if (status != 0 && (WaitsInterrupted() || WaitsGiveWay())) break;  // nothing was tried to the end
        Log(status == 0 ? node + ": connected." : node + ": " + text);
        if (status == 0) break;
        const std::size_t next = currentNode_ + nodeLength + 1;
        if (next >= list.size() || list[next] == 0) break;
        currentNode_ = next;
    }
    // A pool whose every name failed to resolve may have made no socket: nothing to close then.
    if (status != 0 && port_) Close();
    return status;
}

// The steps of an open after resolution: socket set-up (only while there is no socket), the peer,
// the socket buffers and the handshake.
std::uint16_t Link::OpenNode(const std::string& node, const Endpoint& address, std::string& text) {
    // A socket tied to an earlier KESTRIX would hear no other and keep that route's source address.
    if (port_ && portTied_) {
        if (!port_->Untie()) {
            text = WithSuffix("cannot connect socket", port_->LastError());
            return wire::kLinkStatusFailed;
        }
        portTied_ = false;
    }
    if (!port_) {
        port_ = transport_->OpenPort();
        if (!port_) {
            text = WithSuffix("cannot create socket", transport_->LastError());
            return wire::kLinkStatusFailed;
        }
        if (!port_->Bind()) {
            text = WithSuffix("cannot bind socket", port_->LastError());
            return wire::kLinkStatusFailed;
        }
        const auto local = port_->LocalPort();
        if (!local) {
            text = WithSuffix("cannot identify port", port_->LastError());
            return wire::kLinkStatusFailed;
        }
        localPort_ = *local;
        portTied_ = false;
        peer_.port = settings_.port;
    }
    peer_.address = address.address;
    replyPort_ = peer_.port;

    // The system reports what it actually gives (Linux doubles what was set); the rules apply to
    // that. The packet length never drops below a whole control packet.
    const int wanted = settings_.smallBlocks ? kBufferWantedSmallBlocks : kBufferWanted;
    const int receiveSize = port_->BufferSize(SocketBuffer::kReceive).value_or(0);
    if (receiveSize > 0 && receiveSize < settings_.packetLength)
        settings_.packetLength = std::max(receiveSize, wire::kMinPacketLength);
    if (receiveSize < wanted && !port_->SetBufferSize(SocketBuffer::kReceive, wanted)) {
        text = "cannot alloc buffer for rcvsocket";
        return wire::kLinkStatusFailed;
    }
    const int sendSize = port_->BufferSize(SocketBuffer::kSend).value_or(0);
    if (sendSize < wanted && !port_->SetBufferSize(SocketBuffer::kSend, wanted)) {
        text = "cannot alloc buffer for sndsocket";
        return wire::kLinkStatusFailed;
    }

    for (int attempt = 0; attempt < wire::kConnectAttempts; ++attempt) {
        if (WaitsInterrupted() || WaitsGiveWay()) break;  // no answer could be awaited
        switch (ConnectAttempt(text)) {
            case Answer::kAccepted:
                // From now on only KESTRIX's datagrams reach the socket, so that others cannot fill
                // its buffer. A KESTRIX that answers from another port than it is sent to stays on
                // an untied socket (a tied one sends to one port only on some systems); the source
                // check of every wait keeps to that port.
                if (replyPort_ == peer_.port) {
                    if (!port_->Connect(peer_)) {
                        text = WithSuffix("cannot connect socket", port_->LastError());
                        return wire::kLinkStatusFailed;
                    }
                    portTied_ = true;
                }
                return 0;
            case Answer::kRefused: return wire::kLinkStatusFailed;
            case Answer::kNone: break;
        }
    }
    text = "KESTRIX (" + node + ") not responding";
    return wire::kLinkStatusNotReady;
}

Link::Answer Link::ConnectAttempt(std::string& text) {
    transmitNumber_ = wire::kConnectNumber;
    const auto length = static_cast<std::size_t>(settings_.packetLength);
    std::fill_n(packet_.begin(), length, std::uint8_t{0});
    packet_[wire::kOffType] = wire::PKT_CONNECT;
    wire::Put16(packet_.data() + wire::kOffNumber, wire::kConnectNumber);
    wire::Put16(packet_.data() + wire::kOffConnectPeerPort, settings_.port);
    wire::Put16(packet_.data() + wire::kOffConnectLocalPort, localPort_);
    std::memcpy(packet_.data() + wire::kOffMagic, wire::kMagic, 8);
    if (!SendWhole({packet_.data(), length})) return Answer::kNone;

    // KESTRIX is known by its address here: the port it answers from is learnt from its answer. A
    // datagram that is no answer (a stray reply of an earlier session, or anybody's noise from
    // that address) is passed over for the rest of the attempt's time, never ending it.
    const auto deadline = std::chrono::steady_clock::now() + waits_.handshake;
    for (;;) {
        const Taken taken = TakeDatagramUntil({inbound_.data(), length}, deadline, From::kNodeAddress);
        if (taken.outcome != Outcome::kDatagram) return Answer::kNone;
        const std::uint8_t type = inbound_[wire::kOffType];
        if (!HasMagic(inbound_.data(), taken.length) ||
            (type != wire::PKT_CONNECT_OK && type != wire::PKT_CONNECT_REFUSED))
            continue;
        expectedNumber_ = wire::Get16(inbound_.data() + wire::kOffNumber);
        replyPort_ = lastSourcePort_;
        if (type == wire::PKT_CONNECT_OK) {
            settings_.packetLength = static_cast<std::int32_t>(taken.length);
            return Answer::kAccepted;
        }
        text = RefusalText(inbound_.data() + wire::kOffRefusedHolder);
        return Answer::kRefused;
    }
}

// The holder bytes are tried in order: all zero names nobody, three marker bytes select an
// interface by the fourth, and the rest is read as an IPv4 address. An interface number outside 1
// to 4 also ends in the address form, whose name look-up may block.
std::string Link::RefusalText(const std::uint8_t* holder) {
    if (holder[0] == 0 && holder[1] == 0 && holder[2] == 0 && holder[3] == 0) return "KESTRIX access refused";
    if (holder[0] == wire::kHolderInterface && holder[1] == wire::kHolderInterface &&
        holder[2] == wire::kHolderInterface) {
        switch (holder[3]) {
            case 1: return "KESTRIX already in use by Fiber Optic Interface";
            case 2: return "KESTRIX already in use by Parallel Interface";
            case 3: return "KESTRIX already in use by IrDA Interface";
            case 4: return "KESTRIX already in use by USB Interface";
            default: break;
        }
    }
    const std::array<std::uint8_t, 4> address{holder[0], holder[1], holder[2], holder[3]};
    const std::string name = transport_->HostNameOf(address).value_or("unknown");
    return "KESTRIX already in use by " + name + " (" + std::to_string(address[0]) + "." + std::to_string(address[1]) +
           "." + std::to_string(address[2]) + "." + std::to_string(address[3]) + ")";
}

void Link::Close() {
    // An all-zero peer was never set; on Linux it would mean this host, so nothing is sent there.
    if (port_ && peer_.address != std::array<std::uint8_t, 4>{}) {
        // No answer is awaited and a failed send is ignored, so the repetition is the only cover
        // against loss. The socket must still exist here, hence the reset comes afterwards.
        for (int i = 0; i < wire::kDisconnectCount; ++i) SendControl(wire::PKT_DISCONNECT, 0, 0);
    }
    port_.reset();
    if (libraryUseCount_ > 0 && --libraryUseCount_ == 0) transport_->Cleanup();
}

// ---- Synchronisation, transmit, receive ---------------------------------------------------------

std::uint16_t Link::Synchronise() {
    // The counter runs on across restarts, so endless resync requests end too: after five of them
    // the sixth sync packet is sent but not awaited. An unusable datagram costs two, so the third
    // in a row takes the counter to 6 and the next pass gives up.
    int counter = 0;
    for (;;) {
        if (!SendControl(wire::PKT_SYNC, 0, transmitNumber_)) return 0;
        bool resync = false;
        while (!resync) {
            if (++counter > kSyncMaxCount) return 0;
            const Taken taken = TakeDatagram({inbound_.data(), wire::kControlSize}, waits_.handshake);
            if (taken.outcome != Outcome::kDatagram) return 0;
            if (taken.length != wire::kControlSize) {
                ++counter;
                continue;
            }
            const std::uint8_t type = inbound_[wire::kOffType];
            if (type == wire::PKT_RESYNC) {
                resync = true;
            } else if (type == wire::PKT_SYNC_REPLY && HasMagic(inbound_.data(), taken.length)) {
                expectedNumber_ = wire::Get16(inbound_.data() + wire::kOffNumber);
                // Moved along with the expected number, because the old mark belongs to the
                // numbering just replaced; the cast keeps the subtraction within 16 bits, so it
                // wraps below zero.
                repeatMark_ = static_cast<std::uint16_t>(expectedNumber_ - wire::kRepeatMarkDistance);
                return SendControl(wire::PKT_SYNC_CONFIRM, settings_.handshakeFlag, transmitNumber_) ? 1 : 0;
            } else {
                ++counter;
            }
        }
    }
}

std::uint16_t Link::Transmit(std::span<const std::uint8_t> message) {
    lastRequest_.assign(message.begin(), message.end());
    hasLastRequest_ = true;
    return TransmitLastRequest();
}

// Sends the last request from the current transmit number on.
std::uint16_t Link::TransmitLastRequest() {
    // Remembered so that Receive can have the request repeated under its first numbers. The length
    // stays 0 until the last packet is out, so a failure midway reads as nothing sent.
    lastRequestFirstNumber_ = transmitNumber_;
    lastTransmittedLength_ = 0;
    const std::size_t pieceMax = static_cast<std::size_t>(settings_.packetLength) - wire::kHeaderSize;
    std::size_t offset = 0;
    do {
        // With room for 100 bytes per packet, 250 bytes go out as 100, 100 and 50, and only the
        // third carries the last flag; exactly 200 take two packets. Testing at the loop's end
        // lets an empty message still send one packet, a bare header flagged as last.
        const std::size_t piece = std::min(lastRequest_.size() - offset, pieceMax);
        const bool more = offset + piece < lastRequest_.size();
        packet_[wire::kOffType] = wire::PKT_REQUEST;
        packet_[wire::kOffFlag] = more ? wire::kFlagMore : wire::kFlagLast;
        wire::Put16(packet_.data() + wire::kOffNumber, transmitNumber_);
        if (piece > 0) std::memcpy(packet_.data() + wire::kHeaderSize, lastRequest_.data() + offset, piece);
        if (!SendWhole({packet_.data(), piece + wire::kHeaderSize})) return 0;
        ++transmitNumber_;
        offset += piece;
    } while (offset < lastRequest_.size());
    lastTransmittedLength_ = static_cast<std::uint16_t>(lastRequest_.size());
    return lastTransmittedLength_;
}

std::uint16_t Link::Receive(std::span<std::uint8_t> result) {
    WriteStatus(result, 0);
    std::uint16_t first = expectedNumber_;
    const std::size_t room = std::min(result.size() - 2, wire::kMaxMessage);
    const auto packetLength = static_cast<std::size_t>(settings_.packetLength);
    std::size_t length = 0;
    for (;;) {
        const Taken taken = TakeDatagram({inbound_.data(), packetLength}, waits_.reply);
        if (taken.outcome != Outcome::kDatagram) return 0;
        if (taken.length == wire::kControlSize && inbound_[wire::kOffType] == wire::PKT_SYNC_REPLY &&
            HasMagic(inbound_.data(), taken.length)) {
            // The answer to a sync already settled (KESTRIX answers each PKT_SYNC, also those after
            // the first one it answered). Before this reply has begun it tells the numbers
            // KESTRIX now uses; the receive goes on either way.
            if (length == 0) {
                expectedNumber_ = wire::Get16(inbound_.data() + wire::kOffNumber);
                repeatMark_ = static_cast<std::uint16_t>(expectedNumber_ - wire::kRepeatMarkDistance);
                first = expectedNumber_;
            }
            continue;
        }
        if (taken.length <= wire::kHeaderSize || inbound_[wire::kOffType] != wire::PKT_REPLY) return 0;
        const std::uint16_t number = wire::Get16(inbound_.data() + wire::kOffNumber);
        if (number == repeatMark_ && hasLastRequest_) {
            // KESTRIX repeats the start of its last reply: it has not seen the request since.
            transmitNumber_ = lastRequestFirstNumber_;
            TransmitLastRequest();
        }
        if (number != expectedNumber_) continue;
        ++expectedNumber_;
        const std::size_t piece = taken.length - wire::kHeaderSize;
        if (length + piece > room) return 0;
        std::memcpy(result.data() + 2 + length, inbound_.data() + wire::kHeaderSize, piece);
        length += piece;
        const std::uint8_t flag = inbound_[wire::kOffFlag];
        if (flag == wire::kFlagMoreAck) {
            if (!SendControl(wire::PKT_ACK, 0, 0)) return 0;
        } else if (flag == wire::kFlagLast) {
            repeatMark_ = first;
            return static_cast<std::uint16_t>(length);
        }
    }
}

// ---- Datagrams ---------------------------------------------------------------------------------

Link::Taken Link::TakeDatagram(std::span<std::uint8_t> buffer, microseconds wait, From from) {
    return TakeDatagramUntil(buffer, std::chrono::steady_clock::now() + wait, from);
}

// Waits until `deadline` for one datagram from KESTRIX into `buffer`. Datagrams from any other
// source are dropped and the wait goes on for the rest of its time; one that does not fit the
// buffer is an error.
Link::Taken Link::TakeDatagramUntil(std::span<std::uint8_t> buffer, std::chrono::steady_clock::time_point deadline,
                                    From from) {
    if (!port_) return {Outcome::kError, 0};
    const bool mayGiveWay = opening_;
    auto ended = [mayGiveWay] { return WaitsInterrupted() || (mayGiveWay && WaitsGiveWay()); };
    if (ended()) return {Outcome::kNothing, 0};
    using Clock = std::chrono::steady_clock;
    // A wait that may give way looks up now and then whether it has to.
    const bool sliced = mayGiveWay && WaitsYield();
    int foreignWithoutTime = 0;
    for (;;) {
        const auto left = std::max(microseconds(0), std::chrono::duration_cast<microseconds>(deadline - Clock::now()));
        const microseconds slice = sliced ? std::min(left, kYieldSlice) : left;
        const Received received = port_->ReceiveFrom(buffer, slice);
        if (ended()) return {Outcome::kNothing, 0};
        if (received.kind == Received::Kind::kTimeout) {
            if (left > slice) continue;
            return {Outcome::kNothing, 0};
        }
        if (received.kind == Received::Kind::kError) return {Outcome::kError, 0};
        const bool fromKestrix = received.source.address == peer_.address &&
                                 (from == From::kNodeAddress || received.source.port == replyPort_);
        if (!fromKestrix) {
            if (left.count() == 0 && ++foreignWithoutTime > kMaxForeignPerPoll) return {Outcome::kNothing, 0};
            continue;
        }
        if (received.length > buffer.size()) return {Outcome::kError, 0};
        lastSourcePort_ = received.source.port;
        return {Outcome::kDatagram, received.length};
    }
}

bool Link::SendWhole(std::span<const std::uint8_t> datagram) {
    if (!port_) return false;
    const auto sent = port_->SendTo(peer_, datagram);
    return sent && *sent == datagram.size();
}

// A 16-byte control packet: type, flag, number, four zero bytes, the magic.
bool Link::SendControl(std::uint8_t type, std::uint8_t flag, std::uint16_t number) {
    std::array<std::uint8_t, wire::kControlSize> packet{};
    packet[wire::kOffType] = type;
    packet[wire::kOffFlag] = flag;
    wire::Put16(packet.data() + wire::kOffNumber, number);
    std::memcpy(packet.data() + wire::kOffMagic, wire::kMagic, 8);
    return SendWhole(packet);
}

void Link::Log(const std::string& line) { WriteLinkLog(line); }

}  // namespace ksx

// The context is looked up on each call, so the record goes to the link of whichever context is
// current at that moment.
void LinkRequest(std::span<const std::uint8_t> request, std::span<std::uint8_t> result) {
    ksx::KsxContext::Current().impl().link.Request(request, result);
}
