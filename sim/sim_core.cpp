#include "sim/sim_core.h"

#include <algorithm>
#include <cstring>

#include "link/wire.h"
#include "sim/target_file.h"

namespace sim {

namespace {

// The size test comes first so that the comparison never reads past a short datagram.
bool HasMagic(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= wire::kControlSize &&
           std::memcmp(bytes.data() + wire::kOffMagic, wire::kMagic, sizeof wire::kMagic) == 0;
}

// Most significant byte first: 0xC0A80105 gives 192, 168, 1, 5.
std::array<std::uint8_t, 4> AddressBytes(std::uint32_t address) {
    return {static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
            static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
}

// Lines the real-time clock makes up at most in one go after falling behind.
constexpr int kMaxCatchUpTicks = 1000;

}  // namespace

SimCore::SimCore(SimOptions options)
    : options_(std::move(options)),
      model_(options_.target ? *options_.target : DefaultTarget()),
      recorder_(options_.recordLimit, options_.recordBytes, options_.record),
      txNumber_(options_.firstPacketNumber) {
    options_.packetLength = std::clamp(options_.packetLength, wire::kMinPacketLength, wire::kMaxPacketLength);
    options_.ackEvery = std::max(options_.ackEvery, 0);
    model_.SetScriptHalts(options_.scriptHalts);
    now_ = Clock::now();
    for (const Fault& fault : options_.faults) AddFault(fault, now_);
}

// Hands out a buffer that TakeOutgoing got back, keeping its capacity, or a new one. It is emptied
// because ControlPacket relies on resize to fill every byte with zero; old contents would
// otherwise show through.
std::vector<std::uint8_t> SimCore::Buffer() {
    if (spare_.empty()) return {};
    std::vector<std::uint8_t> buffer = std::move(spare_.back());
    spare_.pop_back();
    buffer.clear();
    return buffer;
}

std::vector<std::uint8_t> SimCore::ControlPacket(std::uint8_t type, std::uint8_t flag, std::uint16_t number) {
    std::vector<std::uint8_t> packet = Buffer();
    packet.resize(wire::kControlSize, 0);
    packet[wire::kOffType] = type;
    packet[wire::kOffFlag] = flag;
    wire::Put16(packet.data() + wire::kOffNumber, number);
    std::memcpy(packet.data() + wire::kOffMagic, wire::kMagic, sizeof wire::kMagic);
    return packet;
}

// Appends directly to outgoing_, so neither delays, packet faults nor an awaited ACK hold the
// datagram back. Replies to calls go through QueueReply instead.
void SimCore::Send(const Endpoint& to, std::vector<std::uint8_t> bytes, const std::string& note) {
    if (recorder_.Wanted()) {
        DatagramEvent event;
        event.at = now_;
        event.direction = Direction::kOut;
        event.peer = to;
        event.bytes = bytes;
        event.note = note;
        recorder_.Add(std::move(event));
    }
    outgoing_.push_back(Datagram{to, std::move(bytes)});
}

// Leaves a record entry with handled set to false; the sender gets no answer from here. Callers
// that owe one send it themselves.
void SimCore::Ignore(const Endpoint& from, std::span<const std::uint8_t> bytes, const std::string& note) {
    if (!recorder_.Wanted()) return;
    DatagramEvent event;
    event.at = now_;
    event.direction = Direction::kIn;
    event.peer = from;
    event.bytes.assign(bytes.begin(), bytes.end());
    event.handled = false;
    event.note = note;
    recorder_.Add(std::move(event));
}

void SimCore::HandleDatagram(const Endpoint& from, std::span<const std::uint8_t> bytes, Clock::time_point now) {
    now_ = now;
    auto accept = [&](const char* note) {
        if (!recorder_.Wanted()) return;
        DatagramEvent event;
        event.at = now;
        event.direction = Direction::kIn;
        event.peer = from;
        event.bytes.assign(bytes.begin(), bytes.end());
        event.note = note;
        recorder_.Add(std::move(event));
    };
    if (silent_) return Ignore(from, bytes, "silent");
    if (bytes.size() < wire::kHeaderSize) return Ignore(from, bytes, "too short");
    const bool fromClient = session_ && session_->client == from;
    const std::uint8_t type = bytes[wire::kOffType];

    switch (type) {
        case wire::PKT_CONNECT:
            if (!HasMagic(bytes)) return Ignore(from, bytes, "connect without magic");
            return HandleConnect(from, bytes, now);
        case wire::PKT_REQUEST:
            if (!fromClient) {
                Ignore(from, bytes, "request from a client that is not connected");
                return Send(from, ControlPacket(wire::PKT_RESYNC, 0, 0), "resync: not connected");
            }
            return HandleRequestPacket(bytes, now);
        case wire::PKT_SYNC:
        case wire::PKT_SYNC_CONFIRM:
        case wire::PKT_DISCONNECT:
        case wire::PKT_ACK:
        case wire::PKT_NOTIFY: break;
        default: return Ignore(from, bytes, "unknown packet type");
    }
    if (!fromClient) return Ignore(from, bytes, "from a client that is not connected");
    if (!HasMagic(bytes)) return Ignore(from, bytes, "control packet without magic");
    Session& session = *session_;
    session.lastHeard = now;
    const std::uint16_t number = wire::Get16(bytes.data() + wire::kOffNumber);

    switch (type) {
        case wire::PKT_SYNC: {
            accept("sync");
            session.assembler.Reset(number);
            session.resendAsked = false;
            if (HasFault(Fault::Kind::kRenumber)) {
                for (const auto& active : faults_)
                    if (active->fault.kind == Fault::Kind::kRenumber)
                        txNumber_ = static_cast<std::uint16_t>(txNumber_ + active->fault.count);
                recorder_.Note("numbering moved at the sync to " + std::to_string(txNumber_));
            }
            // A KESTRIX that answers in arrival order sends what it still owes first.
            const bool inOrder = HasFault(Fault::Kind::kKeepQueue) ||
                                 std::any_of(queue_.begin(), queue_.end(), [](const Queued& q) { return q.held; });
            if (inOrder && !queue_.empty()) {
                queue_.push_back(Queued{Datagram{from, ControlPacket(wire::PKT_SYNC_REPLY, 0, txNumber_)},
                                        std::max(now, queue_.back().due), false, false,
                                        "sync reply, behind the queue"});
                Pump(now);
            } else {
                ClearQueue();
                Send(from, ControlPacket(wire::PKT_SYNC_REPLY, 0, txNumber_), "sync reply");
            }
            // The client's repeat mark is now the sync reply's number minus 100.
            std::vector<std::uint8_t> mark = {wire::PKT_REPLY, wire::kFlagMore, 0, 0, 0};
            wire::Put16(mark.data() + wire::kOffNumber,
                        static_cast<std::uint16_t>(txNumber_ - wire::kRepeatMarkDistance));
            session.lastReplyFirstPacket = std::move(mark);
            return;
        }
        case wire::PKT_SYNC_CONFIRM:
            accept(bytes[wire::kOffFlag] ? "sync confirm, with notifications" : "sync confirm");
            if (bytes[wire::kOffFlag] && options_.notify == NotifyMode::kSubscribed) session.notifications = true;
            if (!session.assembler.partial()) session.assembler.Reset(number);
            return;
        case wire::PKT_DISCONNECT: accept("disconnect"); return EndSession("client disconnected");
        case wire::PKT_ACK:
            accept(awaitingAck_ ? "ack" : "ack, not asked for");
            if (awaitingAck_) {
                awaitingAck_ = false;
                Pump(now);
            }
            return;
        case wire::PKT_NOTIFY:
            accept("notification request");
            if (options_.notify == NotifyMode::kSubscribed) session.notifications = true;
            return;
        default: return;
    }
}

// Decides in this order: a refusing fault, then takeover of an abandoned session, then refusal
// because another client holds the link, and only then a new session. A connect from the current
// client also gets a new session.
void SimCore::HandleConnect(const Endpoint& from, std::span<const std::uint8_t> bytes, Clock::time_point now) {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        ActiveFault& active = **it;
        if (active.fault.kind != Fault::Kind::kRefuse) continue;
        // Copied before the erase below, which may destroy the fault that active refers to.
        const auto holder = active.fault.holder;
        // A calls value of 0 means no limit. With 2, two connects are refused and the third finds
        // the fault gone.
        if (active.fault.calls && --active.remaining == 0) faults_.erase(it);
        Ignore(from, bytes, "connect refused by fault");
        std::vector<std::uint8_t> refusal = ControlPacket(wire::PKT_CONNECT_REFUSED, 0, txNumber_);
        std::copy(holder.begin(), holder.end(), refusal.begin() + wire::kOffRefusedHolder);
        return Send(from, std::move(refusal), "connect refused");
    }
    // An abandonAfter of 0 switches takeover off, so a silent client keeps the link until it
    // disconnects or the simulator restarts.
    const bool abandoned =
        session_ && options_.abandonAfter.count() > 0 && now - session_->lastHeard >= options_.abandonAfter;
    // EndSession empties session_, so the refusal test below no longer applies and the newcomer is
    // connected in the same step.
    if (session_ && !(session_->client == from) && abandoned) {
        EndSession("sent nothing for " + std::to_string(options_.abandonAfter.count()) + " ms; taken over by " +
                   ToString(from));
    }
    if (session_ && !(session_->client == from)) {
        Ignore(from, bytes, "connect while " + ToString(session_->client) + " is connected");
        std::vector<std::uint8_t> refusal = ControlPacket(wire::PKT_CONNECT_REFUSED, 0, txNumber_);
        const auto holder = AddressBytes(session_->client.address);
        std::copy(holder.begin(), holder.end(), refusal.begin() + wire::kOffRefusedHolder);
        return Send(from, std::move(refusal), "connect refused: in use");
    }
    const bool again = session_.has_value();
    // Packets queued for the former session must not reach the new one; clearing also ends a wait
    // for an ACK that will not come. The packet numbers run on.
    ClearQueue();
    session_ = Session();
    Session& session = *session_;
    session.client = from;
    // The size of the connect datagram is the client's offer. If it sends 300 bytes and
    // options_.packetLength is 500, the session uses 300, provided that is not below the minimum.
    // Cutting to the maximum first keeps the conversion to int in range.
    session.packetLength = std::clamp(static_cast<int>(std::min<std::size_t>(bytes.size(), wire::kMaxPacketLength)),
                                      wire::kMinPacketLength, options_.packetLength);
    session.assembler.Reset(wire::Get16(bytes.data() + wire::kOffNumber));
    session.lastRequestPacket = now;
    session.lastHeard = now;
    {
        DatagramEvent event;
        event.at = now;
        event.peer = from;
        event.bytes.assign(bytes.begin(), bytes.end());
        event.note = again ? "connect again: session replaced" : "connect";
        recorder_.Add(std::move(event));
    }
    std::vector<std::uint8_t> ok = ControlPacket(wire::PKT_CONNECT_OK, 0, txNumber_);
    // The answer is padded with zeros to exactly the agreed packet length.
    ok.resize(static_cast<std::size_t>(session.packetLength), 0);
    Send(from, std::move(ok), "connect ok, packet length " + std::to_string(session.packetLength));
}

// Expects session_ to be set and the packet to come from its client, which HandleDatagram has
// checked. One packet can lead to no call, one call or several, depending on what the assembler
// already holds.
void SimCore::HandleRequestPacket(std::span<const std::uint8_t> bytes, Clock::time_point now) {
    Session& session = *session_;
    const Endpoint from = session.client;
    if (bytes.size() <= wire::kHeaderSize) return Ignore(from, bytes, "request packet without message bytes");
    session.lastHeard = now;
    const std::uint16_t number = wire::Get16(bytes.data() + wire::kOffNumber);
    // A member buffer, reused from request to request. Each message must be handled before Next or
    // SkipGap overwrites it.
    std::vector<std::uint8_t>& message = message_;
    const auto outcome =
        session.assembler.Add(number, bytes[wire::kOffFlag], bytes.subspan(wire::kHeaderSize), &message);
    // Restarts the wait before RunTimers asks for the request again, so a request that is still
    // arriving is not interrupted.
    session.lastRequestPacket = now;

    const char* note = "";
    bool handled = true;
    switch (outcome) {
        case RequestAssembler::Outcome::kStored: note = "request packet"; break;
        case RequestAssembler::Outcome::kComplete: note = "request complete"; break;
        case RequestAssembler::Outcome::kHole: note = "request packet, one before it missing"; break;
        case RequestAssembler::Outcome::kOld:
            note = "old request packet: already answered";
            handled = false;
            break;
        case RequestAssembler::Outcome::kOutOfWindow:
            note = "request packet number out of range";
            handled = false;
            break;
        case RequestAssembler::Outcome::kOversize:
            note = "request over 16640 bytes: dropped";
            handled = false;
            break;
        case RequestAssembler::Outcome::kOverflow:
            note = "too many request bytes held: all dropped";
            handled = false;
            break;
    }
    // Recorded before the message is run, so that the packet's sequence number precedes those of
    // the call and its reply.
    if (recorder_.Wanted()) {
        DatagramEvent event;
        event.at = now;
        event.peer = from;
        event.bytes.assign(bytes.begin(), bytes.end());
        event.handled = handled;
        event.note = note;
        recorder_.Add(std::move(event));
    }
    auto next = outcome;
    if (outcome == RequestAssembler::Outcome::kHole) {
        // Ask once; a gap still open after that will not be filled.
        if (!session.resendAsked) return AskForResend(now);
        next = session.assembler.SkipGap(&message);
        if (next != RequestAssembler::Outcome::kStored) recorder_.Note("passed over request packets that never came");
    }
    // A packet that fills a gap can release more than one message. With 10 expected, a one-packet
    // request 11 arrives first and is held; when 10 arrives, Add delivers 10 and Next then
    // delivers 11.
    while (next == RequestAssembler::Outcome::kComplete || next == RequestAssembler::Outcome::kOversize) {
        // The gap is behind us, so a later one may be asked about again.
        session_->resendAsked = false;
        if (next == RequestAssembler::Outcome::kComplete) HandleRequestMessage(message, now);
        // A restart or silence after that call ends the session's business here.
        if (!session_ || silent_) return;
        next = session_->assembler.Next(&message);
    }
}

// Sends the first packet of the last reply again under its old number, or the mark a sync left.
// The client takes that as a sign to repeat its request. Setting resendAsked keeps RunTimers from
// asking again for the same gap.
void SimCore::AskForResend(Clock::time_point now) {
    (void)now;
    if (!session_ || session_->lastReplyFirstPacket.empty()) return;
    session_->resendAsked = true;
    Send(session_->client, session_->lastReplyFirstPacket, "asks for the request again");
}

SimCore::CallFaults SimCore::ArmFaults() {
    CallFaults call;
    for (auto it = faults_.begin(); it != faults_.end();) {
        ActiveFault& active = **it;
        if (active.waiting > 0) {
            --active.waiting;
            ++it;
            continue;
        }
        bool applies = true;
        switch (active.fault.kind) {
            case Fault::Kind::kDrop:
            case Fault::Kind::kLoss:
            case Fault::Kind::kDuplicate:
            case Fault::Kind::kReorder: call.packetFaults.push_back(*it); break;
            case Fault::Kind::kBusy: call.busy += active.fault.count; break;
            case Fault::Kind::kWrongId: call.wrongId = true; break;
            case Fault::Kind::kStaleToggle: call.staleToggle = true; break;
            case Fault::Kind::kDelay:
                call.delay = std::max(call.delay, std::chrono::milliseconds(active.fault.count));
                break;
            case Fault::Kind::kLate:
                call.delay = std::max(call.delay, std::chrono::milliseconds(active.fault.count));
                call.late = true;
                break;
            default: applies = false; break;
        }
        if (applies && active.fault.calls && --active.remaining == 0) {
            it = faults_.erase(it);
        } else {
            ++it;
        }
    }
    return call;
}

void SimCore::HandleRequestMessage(const std::vector<std::uint8_t>& message, Clock::time_point now) {
    Session& session = *session_;
    if (message.size() < wire::kReqHeader) {
        recorder_.Note("request of " + std::to_string(message.size()) + " bytes has no message id: dropped");
        return;
    }
    const bool record = recorder_.Wanted();
    CallEvent call;
    call.at = now;
    call.peer = session.client;
    call.command = message[wire::kReqOffCommand];
    call.subCommand = message[wire::kReqOffSub];
    call.messageId = message[wire::kReqOffId];
    const std::span<const std::uint8_t> parameters(message.data() + wire::kReqOffParams,
                                                   message.size() - wire::kReqOffParams);
    if (record) call.parameters.assign(parameters.begin(), parameters.end());

    if (session.lastRequest && *session.lastRequest == message) {
        // The client did not take the reply it got; answer the same again, without running it again.
        call.repeated = true;
        call.status = session.lastReply[wire::kRepOffStatus];
        if (record) {
            call.summary = "repeat of the last request: same reply again";
            recorder_.Add(std::move(call));
        } else {
            recorder_.CountCall();
        }
        if (session.staleOutstanding) {
            session.toggle = session.lastReply[wire::kRepOffFlags] & wire::kToggleBit;
            session.staleOutstanding = false;
        }
        CallFaults packetOnly;
        packetOnly.packetFaults = currentCall_.packetFaults;
        packetOnly.delay = currentCall_.delay;
        packetOnly.late = currentCall_.late;
        QueueReply(session.lastReply, packetOnly, now, "reply again");
        return;
    }

    session.staleOutstanding = false;
    currentCall_ = ArmFaults();
    CallAnswer answer = model_.Call(call.command, call.subCommand, parameters);
    const std::uint8_t toggle = session.toggle ^ wire::kToggleBit;
    // Built in place of the last reply: its buffer is reused from call to call.
    std::vector<std::uint8_t>& reply = session.lastReply;
    reply.assign({static_cast<std::uint8_t>(wire::kToggleValid | toggle), call.command, call.subCommand, answer.status,
                  call.messageId});
    reply.insert(reply.end(), answer.fields.begin(), answer.fields.end());
    session.lastRequest = message;

    if (record) {
        call.status = answer.status;
        call.text = std::move(answer.text);
        call.summary = std::move(answer.summary);
        recorder_.Add(std::move(call));
    } else {
        recorder_.CountCall();
    }

    for (unsigned i = 0; i < currentCall_.busy; ++i) {
        const std::vector<std::uint8_t> busy = {0, reply[1], reply[2], wire::kStatusBusy, reply[wire::kRepOffId]};
        QueueReply(busy, currentCall_, now, "busy");
    }
    if (currentCall_.wrongId) {
        std::vector<std::uint8_t> wrong = reply;
        wrong[wire::kRepOffId] = static_cast<std::uint8_t>(wrong[wire::kRepOffId] - 1);
        QueueReply(wrong, currentCall_, now, "reply with a wrong message id");
    }
    if (currentCall_.staleToggle) {
        std::vector<std::uint8_t> stale = reply;
        stale[wire::kRepOffFlags] = static_cast<std::uint8_t>(wire::kToggleValid | session.toggle);
        session.staleOutstanding = true;
        QueueReply(stale, currentCall_, now, "reply with the previous toggle");
    } else {
        session.toggle = toggle;
        QueueReply(reply, currentCall_, now, "reply");
    }
    ++session.calls;
    TargetChanged(now);

    if (silentAfter_ && --*silentAfter_ == 0) {
        silentAfter_.reset();
        silent_ = true;
        recorder_.Note("silent from now on");
    }
    if (restartAfter_ && --*restartAfter_ == 0) {
        restartAfter_.reset();
        Restart(true);
    }
}

void SimCore::QueueReply(const std::vector<std::uint8_t>& message, const CallFaults& faults, Clock::time_point now,
                         const std::string& note) {
    if (!session_) return;
    Session& session = *session_;
    const std::size_t piece = static_cast<std::size_t>(session.packetLength) - wire::kHeaderSize;
    std::vector<std::vector<std::uint8_t>>& packets = replyPackets_;
    packets.clear();
    std::size_t offset = 0;
    do {
        const std::size_t length = std::min(piece, message.size() - offset);
        const bool last = offset + length >= message.size();
        std::uint8_t flag = wire::kFlagLast;
        if (!last) {
            const bool ack =
                options_.ackEvery > 0 && (packets.size() + 1) % static_cast<std::size_t>(options_.ackEvery) == 0;
            flag = ack ? wire::kFlagMoreAck : wire::kFlagMore;
        }
        std::vector<std::uint8_t> packet = Buffer();
        packet.reserve(static_cast<std::size_t>(session.packetLength));
        packet.assign({wire::PKT_REPLY, flag, 0, 0});
        wire::Put16(packet.data() + wire::kOffNumber, txNumber_++);
        packet.insert(packet.end(), message.begin() + static_cast<std::ptrdiff_t>(offset),
                      message.begin() + static_cast<std::ptrdiff_t>(offset + length));
        packets.push_back(std::move(packet));
        offset += length;
    } while (offset < message.size());
    session.lastReplyFirstPacket = packets.front();

    bool reverse = false;
    for (const auto& fault : faults.packetFaults) {
        if (fault->fault.kind == Fault::Kind::kReorder && packets.size() >= 2 &&
            ++fault->counter % fault->fault.every == 0)
            reverse = true;
    }
    if (reverse) std::reverse(packets.begin(), packets.end());

    Clock::time_point due = now + faults.delay;
    if (!queue_.empty()) due = std::max(due, queue_.back().due);
    for (auto& packet : packets) {
        bool dropped = false;
        bool twice = false;
        for (const auto& fault : faults.packetFaults) {
            switch (fault->fault.kind) {
                case Fault::Kind::kDrop: dropped = (++fault->counter % fault->fault.every == 0) || dropped; break;
                case Fault::Kind::kLoss:
                    dropped =
                        std::uniform_real_distribution<double>(0.0, 1.0)(fault->random) < fault->fault.share || dropped;
                    break;
                case Fault::Kind::kDuplicate: twice = (++fault->counter % fault->fault.every == 0) || twice; break;
                default: break;
            }
        }
        const bool waitForAck = packet[wire::kOffFlag] == wire::kFlagMoreAck;
        std::string what = note;
        if (reverse) what += ", reordered";
        if (dropped) what += ", dropped by fault";
        if (faults.late) what += ", held late";
        if (twice && !dropped)
            queue_.push_back(
                Queued{Datagram{session.client, packet}, due, false, false, what + ", duplicate", faults.late});
        queue_.push_back(Queued{Datagram{session.client, std::move(packet)}, due, waitForAck, dropped, std::move(what),
                                faults.late});
    }
    Pump(now);
}

// Sends from the front of the queue until it is empty, the next packet is not yet due or an ACK is
// awaited. An ACK that does not come by the deadline is given up, and sending goes on.
void SimCore::Pump(Clock::time_point now) {
    while (!queue_.empty()) {
        if (awaitingAck_) {
            if (now < ackDeadline_) return;
            awaitingAck_ = false;
            recorder_.Note("no ACK in time: sending the rest");
        }
        Queued& next = queue_.front();
        if (next.due > now) return;
        // Recorded before the datagram is moved away below.
        if (recorder_.Wanted()) {
            DatagramEvent event;
            event.at = now;
            event.direction = Direction::kOut;
            event.peer = next.datagram.peer;
            event.bytes = next.datagram.bytes;
            event.handled = !next.dropped;
            event.note = next.note;
            recorder_.Add(std::move(event));
        }
        if (!next.dropped) outgoing_.push_back(std::move(next.datagram));
        if (next.waitForAck) {
            awaitingAck_ = true;
            ackDeadline_ = now + options_.ackTimeout;
        }
        queue_.pop_front();
    }
}

bool SimCore::HasFault(Fault::Kind kind) const {
    return std::any_of(faults_.begin(), faults_.end(),
                       [kind](const auto& active) { return active->fault.kind == kind; });
}

// The wait must end together with the queue, or the next reply would be held up by an ACK for a
// packet that is gone.
void SimCore::ClearQueue() {
    queue_.clear();
    awaitingAck_ = false;
}

// Due packets go first, then the request for a missing piece, then the target's clock.
void SimCore::RunTimers(Clock::time_point now) {
    now_ = now;
    Pump(now);
    if (session_ && !silent_ && session_->assembler.partial() && !session_->resendAsked &&
        now - session_->lastRequestPacket >= options_.resendRequestAfter)
        AskForResend(now);
    RunClock(now);
    Pump(now);  // a stop notification the clock queued
}

// Earliest time at which RunTimers has something to do, using the same conditions as the code it
// calls; empty when nothing is pending. It may already lie in the past.
std::optional<Clock::time_point> SimCore::NextDeadline() const {
    std::optional<Clock::time_point> deadline;
    auto consider = [&deadline](Clock::time_point at) {
        if (!deadline || at < *deadline) deadline = at;
    };
    // While an ACK is awaited, Pump stops before it looks at the front entry's due time, so only
    // the ACK deadline matters.
    if (!queue_.empty()) consider(awaitingAck_ ? ackDeadline_ : queue_.front().due);
    if (session_ && !silent_ && session_->assembler.partial() && !session_->resendAsked)
        consider(session_->lastRequestPacket + options_.resendRequestAfter);
    if (nextTick_) consider(*nextTick_);
    return deadline;
}

std::vector<Datagram> SimCore::TakeOutgoing() {
    std::vector<Datagram> out;
    out.swap(outgoing_);
    return out;
}

// Expects the vector from the previous round, its datagrams already sent: their buffers go back to
// spare_ for Buffer, and the vector is then filled with the new ones.
void SimCore::TakeOutgoing(std::vector<Datagram>* out) {
    // Enough for the packets of the largest replies in flight; the rest are freed.
    constexpr std::size_t kMaxSpare = 64;
    for (Datagram& datagram : *out)
        if (spare_.size() < kMaxSpare) spare_.push_back(std::move(datagram.bytes));
    out->clear();
    out->swap(outgoing_);
}

// Runs the lines that have come due while the target is running. The first call after a start only
// sets the time of the first line.
void SimCore::RunClock(Clock::time_point now) {
    if (options_.manualClock) return;
    if (model_.target().state() != RunState::kRunning) {
        nextTick_.reset();
        return;
    }
    if (!nextTick_) {
        nextTick_ = now + options_.linePeriod;
        return;
    }
    int ticks = 0;
    // With a period of 10 ms, a line due at 10 ms and the time now 45 ms, lines run at 10, 20, 30
    // and 40 ms and the next is due at 50 ms.
    while (*nextTick_ <= now && ticks < kMaxCatchUpTicks) {
        ++ticks;
        *nextTick_ += options_.linePeriod;
        const StopReason reason = model_.target().Tick();
        if (reason != StopReason::kNone) OnStopByItself(reason);
        if (model_.target().state() != RunState::kRunning) {
            nextTick_.reset();
            return;
        }
    }
    // At the limit the remaining backlog is dropped. After a minute's pause at 10 ms per line,
    // 1000 of some 6000 due lines run and the clock continues one period from now.
    if (ticks == kMaxCatchUpTicks) nextTick_ = now + options_.linePeriod;
}

// A time already set is kept, so a client that polls faster than the line period does not keep
// pushing the next line away.
void SimCore::TargetChanged(Clock::time_point now) {
    now_ = now;
    if (options_.manualClock) return;
    if (model_.target().state() != RunState::kRunning) {
        nextTick_.reset();
    } else if (!nextTick_) {
        nextTick_ = now + options_.linePeriod;
    }
}

// Runs the given number of ticks at once, whatever the line period. now_ is set first because a
// stop notification takes its due time from it.
void SimCore::AdvanceClock(int lines, Clock::time_point now) {
    now_ = now;
    for (int i = 0; i < lines; ++i) {
        const StopReason reason = model_.target().Tick();
        if (reason != StopReason::kNone) OnStopByItself(reason);
    }
    TargetChanged(now);
    Pump(now);
}

// Handles stops that come out of a tick, not those made by a call. The end of the program is only
// noted; breakpoints and finished steps may also notify the client.
void SimCore::OnStopByItself(StopReason reason) {
    const auto location = model_.target().Location();
    const std::string where = location ? location->file + ":" + std::to_string(location->line) : "nowhere";
    switch (reason) {
        case StopReason::kBreakpoint: recorder_.Note("target stopped at a breakpoint, " + where); break;
        case StopReason::kStepDone: recorder_.Note("target stopped after a step, " + where); break;
        case StopReason::kProgramEnded: recorder_.Note("target program ended"); return;
        case StopReason::kNone: return;
    }
    // Subscribed mode needs the client to have asked, by a sync confirm with its flag set or a
    // notification request. The notification is only queued here; the callers' next Pump sends it.
    if (!session_ || options_.notify == NotifyMode::kNever) return;
    if (options_.notify == NotifyMode::kSubscribed && !session_->notifications) return;
    // Behind any reply still going out, so that it does not cut into one.
    Clock::time_point due = queue_.empty() ? now_ : std::max(now_, queue_.back().due);
    queue_.push_back(Queued{Datagram{session_->client, ControlPacket(wire::PKT_NOTIFY, 0, 0)}, due, false, false,
                            "stop notification"});
}

// The note is written first because it needs the client's address from the session.
void SimCore::EndSession(const std::string& why) {
    if (session_) recorder_.Note(ToString(session_->client) + ": " + why);
    session_.reset();
    ClearQueue();
}

// Forgets the client but leaves the model as it is, so the target keeps its state. Queued
// datagrams carry their own destination and can still go out without a session.
void SimCore::Restart(bool keepQueued) {
    recorder_.Note("restart: client forgotten, new packet numbers");
    session_.reset();
    if (!keepQueued) ClearQueue();
    ++restarts_;
    // The jump differs each time: 20207 when restarts_ is 1 and 28126 when it is 2, modulo 65536.
    // Numbers from before the restart therefore do not simply continue.
    txNumber_ = static_cast<std::uint16_t>(txNumber_ + 0x3000 + 7919 * restarts_);
}

void SimCore::AddFault(const Fault& fault, Clock::time_point now) {
    now_ = now;
    recorder_.Note("fault " + fault.ToSpec());
    switch (fault.kind) {
        case Fault::Kind::kSilent: silent_ = true; return;
        case Fault::Kind::kSilentAfter:
            if (fault.count == 0)
                silent_ = true;
            else
                silentAfter_ = fault.count;
            return;
        case Fault::Kind::kRestartAfter:
            if (fault.count == 0)
                Restart();
            else
                restartAfter_ = fault.count;
            return;
        default: break;
    }
    auto active = std::make_shared<ActiveFault>();
    active->fault = fault;
    active->remaining = fault.calls;
    active->waiting = fault.after;
    active->random.seed(fault.seed);
    faults_.push_back(std::move(active));
}

// The current call's faults are cleared too; otherwise a repeat of the last request would still be
// answered with them. Silence ends as well, while the session and packets already queued remain.
void SimCore::ClearFaults() {
    faults_.clear();
    currentCall_ = CallFaults{};
    silentAfter_.reset();
    restartAfter_.reset();
    silent_ = false;
}

// Returns a copy, so it does not follow later changes. Without a client, only the next reply
// number is filled in.
SessionInfo SimCore::session() const {
    SessionInfo info;
    info.nextReplyNumber = txNumber_;
    if (!session_) return info;
    info.connected = true;
    info.client = session_->client;
    info.packetLength = session_->packetLength;
    info.expectedRequestNumber = session_->assembler.expected();
    info.notifications = session_->notifications;
    info.calls = session_->calls;
    return info;
}

}  // namespace sim
