// The simulator without sockets: takes datagrams and the time, and says what to send when.
//
// It serves one client (address and port) at a time: the connection handshake, synchronisation,
// request reassembly, reply messages cut into numbered PKT_REPLY packets (asking for an ACK every N
// packets when configured), repeats, disconnects and stop notifications, with the faults of
// sim/faults.h applied on the way out. The remote calls themselves are answered by KestrixModel.
//
// Numbering follows the client's rules: CONNECT_OK and SYNC_REPLY carry the number of the next reply
// packet; every reply packet, busy and wrong-id replies included, takes the next number; a repeated
// request is answered under new numbers, so that a reply packet never carries the client's repeat
// mark by accident. The only packet sent with an old number is the deliberate one that asks the
// client to send its request again (the first packet of the last reply), sent when a request is
// missing a packet.
//
// Usage: feed every datagram to HandleDatagram, call RunTimers at (or after) NextDeadline, and send
// what TakeOutgoing returns after each of them. Every function takes the current time; nothing
// reads a clock. Not thread-safe: KestrixSim serialises all calls.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "sim/faults.h"
#include "sim/kestrix_model.h"
#include "sim/record.h"
#include "sim/request_assembler.h"
#include "sim/target.h"

namespace sim {

struct Datagram {
    Endpoint peer;
    std::vector<std::uint8_t> bytes;
};

// When the simulator sends PKT_NOTIFY on a stop of the target by itself. A notification that
// reaches the client while it awaits a reply makes that call fail, so by default only a client
// that asked for them gets them: its PKT_SYNC_CONFIRM carried handshake flag 1 (KsxSetOption
// "HANDSHAKE") or it sent a PKT_NOTIFY of its own.
enum class NotifyMode { kSubscribed, kAlways, kNever };

struct SimOptions {
    int packetLength = 1024;                 // offered in CONNECT_OK; cut to the client's connect length; 16..1472
    int ackEvery = 0;                        // ask for an ACK with every Nth reply packet of a message (0: never)
    std::uint16_t firstPacketNumber = 1000;  // number of the first reply packet
    NotifyMode notify = NotifyMode::kSubscribed;
    bool manualClock = false;                            // the target runs only on AdvanceClock, not in real time
    std::chrono::milliseconds linePeriod{20};            // real-time clock: one line per period
    std::chrono::milliseconds ackTimeout{1000};          // then the rest of a reply goes out anyway
    std::chrono::milliseconds resendRequestAfter{1000};  // an incomplete request this old is asked for again
    // A connected client that has sent nothing for this long counts as gone when another one
    // connects (its disconnect may have been lost); zero keeps it until it disconnects.
    std::chrono::milliseconds abandonAfter{5000};
    std::size_t recordLimit = 100000;                       // entries of each kind kept in the record
    std::size_t recordBytes = Recorder::kDefaultByteLimit;  // and bytes of both (RecordCost)
    // Keep the record at all. Off, no entry is made (unless traced): nothing is copied or described
    // on the way of a reply, and Record() stays empty; calls are still counted.
    bool record = true;
    std::optional<TargetSpec> target;  // the built-in target when empty
    // A "do" script (the start script too) leaves the target halted at its entry, as a script
    // that ends without a go does.
    bool scriptHalts = false;
    std::vector<Fault> faults;
};

// The connected client, as the simulator sees it.
struct SessionInfo {
    bool connected = false;
    Endpoint client;
    int packetLength = 0;
    std::uint16_t nextReplyNumber = 0;  // number of the next reply packet
    std::uint16_t expectedRequestNumber = 0;
    bool notifications = false;  // gets PKT_NOTIFY on stops
    std::uint64_t calls = 0;     // remote calls answered in this session
};

class SimCore {
public:
    explicit SimCore(SimOptions options);

    // Takes one datagram from `from`.
    void HandleDatagram(const Endpoint& from, std::span<const std::uint8_t> bytes, Clock::time_point now);
    // Runs what is due at `now`: delayed packets, ACK and resend time-outs, the real-time clock.
    void RunTimers(Clock::time_point now);
    // When RunTimers should run next; nothing when no timer is pending.
    std::optional<Clock::time_point> NextDeadline() const;
    // The datagrams to send now, in order.
    std::vector<Datagram> TakeOutgoing();
    // The same into *out, whose datagrams (already sent) give their buffers back for reuse, so that
    // a server loop that keeps one vector sends without allocating.
    void TakeOutgoing(std::vector<Datagram>* out);

    // ---- Faults.
    void AddFault(const Fault& fault, Clock::time_point now);
    void ClearFaults();
    void SetSilent(bool silent) { silent_ = silent; }
    bool silent() const { return silent_; }
    // Forgets the client and jumps to new packet numbers, as a restarted KESTRIX would.
    void Restart(bool keepQueued = false);

    // ---- The target's clock.
    // Manual clock: runs `lines` ticks. Also usable with the real-time clock.
    void AdvanceClock(int lines, Clock::time_point now);
    // After a change of the target from outside (test hooks): restarts the real-time clock.
    void TargetChanged(Clock::time_point now);

    KestrixModel& model() { return model_; }
    const KestrixModel& model() const { return model_; }
    Recorder& recorder() { return recorder_; }
    SessionInfo session() const;
    // True while the other-port fault stands: replies then leave from another port of the address.
    bool AnswersFromAnotherPort() const { return HasFault(Fault::Kind::kOtherPort); }
    const SimOptions& options() const { return options_; }

private:
    // A fault as added, with its counters.
    struct ActiveFault {
        Fault fault;
        unsigned remaining = 0;  // calls left when fault.calls != 0
        unsigned waiting = 0;    // calls still to pass before it applies (fault.after)
        std::uint64_t counter = 0;
        std::mt19937 random;
    };
    // What applies to the call being answered.
    struct CallFaults {
        std::vector<std::shared_ptr<ActiveFault>> packetFaults;  // drop, loss, duplicate, reorder
        unsigned busy = 0;
        bool wrongId = false;
        bool staleToggle = false;
        std::chrono::milliseconds delay{0};
        bool late = false;  // the delay holds the reply past the client's wait (kLate)
    };
    struct Queued {
        Datagram datagram;
        Clock::time_point due;
        bool waitForAck = false;
        bool dropped = false;
        std::string note;
        bool held = false;  // a late reply: a sync does not take it back
    };
    struct Session {
        Endpoint client;
        int packetLength = 0;
        Clock::time_point lastHeard;  // the last datagram taken from the client
        RequestAssembler assembler;
        Clock::time_point lastRequestPacket;
        bool resendAsked = false;
        std::optional<std::vector<std::uint8_t>> lastRequest;
        std::vector<std::uint8_t> lastReply;
        std::vector<std::uint8_t> lastReplyFirstPacket;  // what the client holds as its repeat mark
        std::uint8_t toggle = 0;                         // toggle of the reply the client took last
        bool staleOutstanding = false;  // a stale-toggle reply went out; the real one awaits the repeat
        bool notifications = false;
        std::uint64_t calls = 0;
    };

    void Send(const Endpoint& to, std::vector<std::uint8_t> bytes, const std::string& note);
    // An empty byte buffer, reused from a datagram already sent when there is one.
    std::vector<std::uint8_t> Buffer();
    void Ignore(const Endpoint& from, std::span<const std::uint8_t> bytes, const std::string& note);
    std::vector<std::uint8_t> ControlPacket(std::uint8_t type, std::uint8_t flag, std::uint16_t number);
    void HandleConnect(const Endpoint& from, std::span<const std::uint8_t> bytes, Clock::time_point now);
    void HandleRequestPacket(std::span<const std::uint8_t> bytes, Clock::time_point now);
    void HandleRequestMessage(const std::vector<std::uint8_t>& message, Clock::time_point now);
    void AskForResend(Clock::time_point now);
    CallFaults ArmFaults();
    // Cuts a reply message into packets and queues them with the call's faults.
    void QueueReply(const std::vector<std::uint8_t>& message, const CallFaults& faults, Clock::time_point now,
                    const std::string& note);
    void Pump(Clock::time_point now);
    void ClearQueue();
    bool HasFault(Fault::Kind kind) const;
    void RunClock(Clock::time_point now);
    void OnStopByItself(StopReason reason);
    void EndSession(const std::string& why);

    SimOptions options_;
    KestrixModel model_;
    Recorder recorder_;
    std::optional<Session> session_;
    std::uint16_t txNumber_;
    std::vector<std::shared_ptr<ActiveFault>> faults_;
    CallFaults currentCall_;
    std::uint64_t restarts_ = 0;
    bool silent_ = false;
    std::optional<std::uint64_t> silentAfter_;   // calls left before silence
    std::optional<std::uint64_t> restartAfter_;  // calls left before a restart
    std::deque<Queued> queue_;
    bool awaitingAck_ = false;
    Clock::time_point ackDeadline_;
    Clock::time_point lastDue_;
    std::vector<Datagram> outgoing_;
    std::vector<std::vector<std::uint8_t>> spare_;         // buffers of datagrams sent, for reuse
    std::vector<std::uint8_t> message_;                    // the request message being put together
    std::vector<std::vector<std::uint8_t>> replyPackets_;  // one reply cut into packets
    std::optional<Clock::time_point> nextTick_;
    Clock::time_point now_;  // the time of the call being handled
};

}  // namespace sim
