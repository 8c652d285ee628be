// Faults the simulator can inject, and their spec strings (kestrix-sim --fault SPEC, KestrixSim::AddFault).
//
//   drop=N              drop every Nth reply packet (it keeps its number: lost on the way)
//   loss=P[,seed=S]     drop each reply packet with probability P (0..1), seeded (default seed 1)
//   duplicate[=N]       send every Nth reply packet twice (default every packet)
//   reorder[=N]         send the packets of every Nth reply of two or more packets in reverse order
//   busy=K              answer with K busy replies (status 254) before the real reply
//   wrong-id            send a reply carrying the previous message id before the real reply
//   stale-toggle        first answer with the toggle of the previous reply; the request the client
//                       then sends again gets the real reply
//   delay=MS            wait MS milliseconds before replying
//   late=MS             hold the reply MS milliseconds (past the client's wait), then send it; what
//                       comes in meanwhile is answered behind it, in arrival order, syncs included
//   keep-queue          a PKT_SYNC keeps the replies still queued; its reply goes out behind them
//   renumber=N          every PKT_SYNC moves the reply numbering on by N before it is answered
//   other-port          answer from another port of the same address (requests still come in on
//                       the port the client was given)
//   silent              ignore every datagram from now on (until turned off from a test)
//   silent-after=N      answer N more remote calls, then go silent
//   restart-after=N     answer N more remote calls, then restart: forget the client, new numbers
//   refuse=A.B.C.D      refuse connection requests, naming A.B.C.D as the holder (0.0.0.0: access
//                       refused; 1.1.1.1 to 1.1.1.4: in use by a local interface)
//
// Any of drop, loss, duplicate, reorder, busy, wrong-id, stale-toggle, delay and late may add ",calls=M":
// the fault then applies to the next M remote calls only; and ",after=N": it first lets N calls pass. refuse may add
// ",calls=M" for the next M connection requests.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

struct Fault {
    enum class Kind {
        kDrop,
        kLoss,
        kDuplicate,
        kReorder,
        kBusy,
        kWrongId,
        kStaleToggle,
        kDelay,
        kSilent,
        kSilentAfter,
        kRestartAfter,
        kRefuse,
        kLate,
        kKeepQueue,
        kRenumber,
        kOtherPort,
    };

    Kind kind = Kind::kDrop;
    unsigned every = 1;      // kDrop, kDuplicate, kReorder: every Nth packet or reply
    unsigned count = 0;      // kBusy: replies; kDelay, kLate: milliseconds; kSilentAfter, kRestartAfter: calls;
                             // kRenumber: numbers
    double share = 0;        // kLoss: probability
    std::uint32_t seed = 1;  // kLoss
    std::array<std::uint8_t, 4> holder{};  // kRefuse: bytes 4..7 of the refusal
    unsigned calls = 0;  // 0: no limit; else the fault applies to this many calls (connects for kRefuse)
    unsigned after = 0;  // calls that pass before the fault applies (the faults that take calls=M)

    static Fault Drop(unsigned every);
    static Fault Loss(double share, std::uint32_t seed = 1);
    static Fault Duplicate(unsigned every = 1);
    static Fault Reorder(unsigned every = 1);
    static Fault Busy(unsigned replies);
    static Fault WrongId();
    static Fault StaleToggle();
    static Fault Delay(unsigned milliseconds);
    static Fault Silent();
    static Fault SilentAfter(unsigned calls);
    static Fault RestartAfter(unsigned calls);
    static Fault Refuse(std::array<std::uint8_t, 4> holder);
    static Fault Late(unsigned milliseconds);
    static Fault KeepQueue();
    static Fault Renumber(unsigned by);
    static Fault OtherPort();
    // Limits the fault to the next `n` calls (see above).
    Fault& ForCalls(unsigned n) {
        calls = n;
        return *this;
    }

    // The fault text (as --fault takes it) that ParseFault reads back into this fault.
    std::string ToSpec() const;
};

// Parses one spec string. On failure returns nothing and sets *error to the reason.
std::optional<Fault> ParseFault(std::string_view spec, std::string* error);

// The summary of fault texts printed by kestrix-sim --help.
const char* FaultHelpText();

}  // namespace sim
