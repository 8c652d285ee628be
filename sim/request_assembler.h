// Puts request messages together from numbered PKT_REQUEST packets, in any arrival order.
//
// The client numbers its packets consecutively across messages; the assembler expects the number
// after the last message it completed (or the one a connect or sync announced). Packets may come
// in any order and more than once; a message is complete once every packet from its first to the
// one flagged last is there. A message the client gave up on (a packet lost) is passed over as soon
// as a later message is complete after it. Packets behind the expected number belong to messages
// already delivered and are ignored: the client sends its last request again under the same
// numbers when it believes the simulator missed it, and then it had not. A gap that stays open
// after the client was asked for its request again is passed over with SkipGap.
//
// Not thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace sim {

class RequestAssembler {
public:
    enum class Outcome {
        kStored,       // kept; the message is not complete yet
        kComplete,     // *message holds a complete message
        kHole,         // kept; the last packet of a message is there but one before it is missing
        kOld,          // behind the expected number: a message already delivered
        kOutOfWindow,  // too far ahead to be one of the next messages
        kOversize,     // completed a message over 16640 bytes, which is dropped
        kOverflow,     // too many bytes held; everything held was dropped
    };

    // Forgets everything and expects `number` next.
    void Reset(std::uint16_t number);
    std::uint16_t expected() const { return expected_; }
    // True while packets of an incomplete message are held.
    bool partial() const { return !packets_.empty(); }

    // Takes one packet: its number, flag byte (0 = last) and message bytes.
    Outcome Add(std::uint16_t number, std::uint8_t flag, std::span<const std::uint8_t> bytes,
                std::vector<std::uint8_t>* message);
    // After kComplete or kOversize: the next message that is already complete, if any (kComplete or
    // kOversize); kStored when there is none.
    Outcome Next(std::vector<std::uint8_t>* message);
    // For a gap that asking the client did not fill (its packets are gone for good): passes over
    // everything before the first held packet that starts a request message (five zero bytes, room
    // for the header) and is followed, without a gap, by a last packet; then as Next.
    Outcome SkipGap(std::vector<std::uint8_t>* message);

private:
    struct Piece {
        bool last = false;
        std::vector<std::uint8_t> bytes;
    };

    std::uint16_t expected_ = 1;
    std::map<std::uint16_t, Piece> packets_;  // by distance from expected_
    std::size_t heldBytes_ = 0;
};

}  // namespace sim
