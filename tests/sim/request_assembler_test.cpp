// Reassembly of request messages over a table of packet orderings: complete exactly on the packet
// that fills the last gap, never before, and never twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "sim/request_assembler.h"

namespace {

using Outcome = sim::RequestAssembler::Outcome;
using Bytes = std::vector<std::uint8_t>;

// One Add call's arguments. Flag 1 means more packets of the same message follow, flag 0 marks its
// last one.
struct Piece {
    std::uint16_t number;
    std::uint8_t flag;
    Bytes bytes;
};

// A message of `count` packets of 3 bytes each, numbered from `first`.
std::vector<Piece> Cut(std::uint16_t first, int count, std::uint8_t seed) {
    std::vector<Piece> pieces;
    for (int i = 0; i < count; ++i) {
        // Bytes run on from packet to packet, so a piece put in the wrong place shows up in the
        // joined message. With seed 10, packet 2 holds 16, 17 and 18.
        const auto b = static_cast<std::uint8_t>(seed + 3 * i);
        // The cast lets numbers wrap at 16 bits: first 65533 with five packets gives 65533, 65534,
        // 65535, 0, 1. Only the last of them gets flag 0.
        pieces.push_back({static_cast<std::uint16_t>(first + i), static_cast<std::uint8_t>(i + 1 < count ? 1 : 0),
                          Bytes{b, static_cast<std::uint8_t>(b + 1), static_cast<std::uint8_t>(b + 2)}});
    }
    return pieces;
}

// Joins in the order of the vector, which is number order, whatever order the packets were fed in.
// This is the message the assembler must hand out.
Bytes Joined(const std::vector<Piece>& pieces) {
    Bytes all;
    for (const Piece& p : pieces) all.insert(all.end(), p.bytes.begin(), p.bytes.end());
    return all;
}

TEST(RequestAssembler, CompletesExactlyOnTheLastMissingPacket) {
    struct Case {
        const char* name;
        std::vector<int> order;  // indexes into a 5-packet message; may repeat
        // Counted from zero in `order`, repeats included: {0, 1, 1, 2, 3, 4} completes at position
        // 5, not 4.
        int completesAt;         // position in `order` that completes it
    };
    const Case cases[] = {
        {"in order", {0, 1, 2, 3, 4}, 4},
        {"reversed", {4, 3, 2, 1, 0}, 4},
        {"shuffled", {2, 0, 4, 1, 3}, 4},
        {"a duplicate before the end", {0, 1, 1, 2, 3, 4}, 5},
        {"the last packet first", {4, 0, 1, 2, 3}, 4},
        {"one missing, then sent again", {0, 1, 3, 4, 2}, 4},
    };
    // The second start makes the five numbers cross from 65535 to 0, so plain integer comparison
    // of packet numbers would fail here.
    for (std::uint16_t first : {std::uint16_t{1}, std::uint16_t{65533}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", first number " + std::to_string(first));
            sim::RequestAssembler assembler;
            assembler.Reset(first);
            const auto pieces = Cut(first, 5, 10);
            Bytes message;
            for (std::size_t i = 0; i < c.order.size(); ++i) {
                const Piece& p = pieces[static_cast<std::size_t>(c.order[i])];
                const Outcome outcome = assembler.Add(p.number, p.flag, p.bytes, &message);
                if (static_cast<int>(i) == c.completesAt) {
                    ASSERT_EQ(outcome, Outcome::kComplete);
                    EXPECT_EQ(message, Joined(pieces));
                } else {
                    // The table only rules out completion. An early last packet and a duplicate
                    // may give different outcomes, and the tests below pin some of those down.
                    ASSERT_NE(outcome, Outcome::kComplete) << "at position " << i;
                }
            }
            // The expected number moves past the whole message at once; from 65533 it wraps to 2.
            EXPECT_EQ(assembler.expected(), static_cast<std::uint16_t>(first + 5));
            EXPECT_FALSE(assembler.partial());
            // Any packet of it again is old now.
            const Piece& again = pieces[2];
            EXPECT_EQ(assembler.Add(again.number, again.flag, again.bytes, &message), Outcome::kOld);
        }
    }
}

TEST(RequestAssembler, ReportsAHoleWhenTheLastPacketComesWithoutOneBeforeIt) {
    sim::RequestAssembler assembler;
    assembler.Reset(7);
    const auto pieces = Cut(7, 3, 0);
    Bytes message;
    EXPECT_EQ(assembler.Add(pieces[0].number, pieces[0].flag, pieces[0].bytes, &message), Outcome::kStored);
    // Number 9 carries flag 0 while 8 is still missing, which is what sets kHole apart from
    // kStored. Both packets are kept, so 8 alone completes the message afterwards.
    EXPECT_EQ(assembler.Add(pieces[2].number, pieces[2].flag, pieces[2].bytes, &message), Outcome::kHole);
    EXPECT_TRUE(assembler.partial());
    EXPECT_EQ(assembler.Add(pieces[1].number, pieces[1].flag, pieces[1].bytes, &message), Outcome::kComplete);
}

TEST(RequestAssembler, PassesOverAMessageTheClientGaveUpOn) {
    // The middle packet of the first message never comes; the client's next message is complete.
    sim::RequestAssembler assembler;
    assembler.Reset(100);
    const auto lost = Cut(100, 3, 0);
    const auto next = Cut(103, 2, 50);
    Bytes message;
    assembler.Add(lost[0].number, lost[0].flag, lost[0].bytes, &message);
    assembler.Add(lost[2].number, lost[2].flag, lost[2].bytes, &message);
    // Packet 102 had flag 0, so a new message is known to begin at 103 even though 101 never came.
    EXPECT_EQ(assembler.Add(next[0].number, next[0].flag, next[0].bytes, &message), Outcome::kStored);
    EXPECT_EQ(assembler.Add(next[1].number, next[1].flag, next[1].bytes, &message), Outcome::kComplete);
    EXPECT_EQ(message, Joined(next));
    // Completing the later message moves the expected number over the gap, from 100 to 105, and
    // the leftovers of the first message are gone with it.
    EXPECT_EQ(assembler.expected(), 105);
    EXPECT_FALSE(assembler.partial());
}

TEST(RequestAssembler, TwoMessagesInOneBurstComeOutInOrder) {
    sim::RequestAssembler assembler;
    assembler.Reset(1);
    const auto a = Cut(1, 2, 0);
    const auto b = Cut(3, 2, 90);
    Bytes message;
    // b's packets first: b cannot start before a's last packet is known.
    EXPECT_EQ(assembler.Add(b[0].number, b[0].flag, b[0].bytes, &message), Outcome::kStored);
    EXPECT_EQ(assembler.Add(b[1].number, b[1].flag, b[1].bytes, &message), Outcome::kHole);
    EXPECT_EQ(assembler.Add(a[0].number, a[0].flag, a[0].bytes, &message), Outcome::kStored);
    EXPECT_EQ(assembler.Add(a[1].number, a[1].flag, a[1].bytes, &message), Outcome::kComplete);
    EXPECT_EQ(message, Joined(a));
    // Add hands out one message per call. The expected number stops just behind a, although 3 and
    // 4 are already stored.
    EXPECT_EQ(assembler.expected(), 3);
    EXPECT_EQ(assembler.Next(&message), Outcome::kComplete) << "b was complete behind a";
    EXPECT_EQ(message, Joined(b));
    // With nothing complete left, Next answers kStored, so a caller can repeat it until it stops
    // returning kComplete.
    EXPECT_EQ(assembler.Next(&message), Outcome::kStored);
    EXPECT_EQ(assembler.expected(), 5);
}

TEST(RequestAssembler, DropsWhatCannotBeAMessage) {
    sim::RequestAssembler assembler;
    assembler.Reset(10);
    Bytes message;
    const Bytes three = {1, 2, 3};
    EXPECT_EQ(assembler.Add(9, 0, three, &message), Outcome::kOld);
    // 40010 is 30000 ahead of 10, less than half the 16-bit range, so it counts as too far ahead
    // and not as old.
    EXPECT_EQ(assembler.Add(static_cast<std::uint16_t>(10 + 30000), 0, three, &message), Outcome::kOutOfWindow);

    // 16641 bytes in two packets: completed and dropped.
    const Bytes big(16000, 7);
    const Bytes rest(641, 7);
    EXPECT_EQ(assembler.Add(10, 1, big, &message), Outcome::kStored);
    EXPECT_EQ(assembler.Add(11, 0, rest, &message), Outcome::kOversize);
    // The dropped message still uses up its numbers 10 and 11. Otherwise the next message,
    // starting at 12, would wait behind it.
    EXPECT_EQ(assembler.expected(), 12);
    // Exactly 16640 is fine.
    EXPECT_EQ(assembler.Add(12, 1, big, &message), Outcome::kStored);
    EXPECT_EQ(assembler.Add(13, 0, Bytes(640, 8), &message), Outcome::kComplete);
    EXPECT_EQ(message.size(), 16640u);

    // Piles of packets that never end a message are dropped before they grow without bound.
    Outcome last = Outcome::kStored;
    // Each packet has flag 1, so no message can end. The loop stops at the first kOverflow, and 40
    // packets of 1400 bytes (56000 in all) are the most it tries.
    for (std::uint16_t n = 0; n < 40 && last != Outcome::kOverflow; ++n)
        last = assembler.Add(static_cast<std::uint16_t>(14 + n), 1, Bytes(1400, 1), &message);
    EXPECT_EQ(last, Outcome::kOverflow);
    EXPECT_FALSE(assembler.partial());
}

}  // namespace
