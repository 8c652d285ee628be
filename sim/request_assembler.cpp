#include "sim/request_assembler.h"

#include <algorithm>

#include "link/wire.h"

namespace sim {

namespace {

// Distances at or beyond this count as behind the expected number (16-bit wrap).
constexpr std::uint16_t kBehind = 0x8000;
// How far ahead a packet may be: room for a whole message of one-byte packets and a bit more.
constexpr std::uint16_t kWindow = 20000;
// Bytes held at most before everything is dropped.
constexpr std::size_t kMaxHeld = 2 * wire::kMaxMessage + 4096;

}  // namespace

void RequestAssembler::Reset(std::uint16_t number) {
    expected_ = number;
    packets_.clear();
    heldBytes_ = 0;
}

RequestAssembler::Outcome RequestAssembler::Add(std::uint16_t number, std::uint8_t flag,
                                                std::span<const std::uint8_t> bytes,
                                                std::vector<std::uint8_t>* message) {
    const auto distance = static_cast<std::uint16_t>(number - expected_);
    if (distance >= kBehind) return Outcome::kOld;
    if (distance >= kWindow) return Outcome::kOutOfWindow;

    // The usual case, a one-packet request with nothing held: no need to store it.
    if (distance == 0 && packets_.empty() && flag == wire::kFlagLast) {
        expected_ = static_cast<std::uint16_t>(expected_ + 1);
        if (bytes.size() > wire::kMaxMessage) return Outcome::kOversize;
        message->assign(bytes.begin(), bytes.end());
        return Outcome::kComplete;
    }

    Piece& piece = packets_[distance];
    heldBytes_ -= piece.bytes.size();
    piece.last = flag == wire::kFlagLast;
    piece.bytes.assign(bytes.begin(), bytes.end());
    heldBytes_ += piece.bytes.size();
    if (heldBytes_ > kMaxHeld) {
        Reset(expected_);
        return Outcome::kOverflow;
    }

    const bool last = piece.last;
    const Outcome outcome = Next(message);
    if (outcome != Outcome::kStored) return outcome;
    return last ? Outcome::kHole : Outcome::kStored;
}

RequestAssembler::Outcome RequestAssembler::Next(std::vector<std::uint8_t>* message) {
    // The earliest complete message: it starts at distance 0 or right after a packet flagged last,
    // and runs without a gap to a packet flagged last.
    for (auto start = packets_.begin(); start != packets_.end(); ++start) {
        if (start->first != 0) {
            auto before = packets_.find(static_cast<std::uint16_t>(start->first - 1));
            if (before == packets_.end() || !before->second.last) continue;
        }
        std::uint16_t next = start->first;
        auto end = start;
        while (end != packets_.end() && end->first == next && !end->second.last) {
            ++end;
            ++next;
        }
        if (end == packets_.end() || end->first != next) continue;  // a gap before the last packet

        std::size_t total = 0;
        for (auto it = start; it != std::next(end); ++it) total += it->second.bytes.size();
        const bool oversize = total > wire::kMaxMessage;
        if (!oversize) {
            message->clear();
            message->reserve(total);
            for (auto it = start; it != std::next(end); ++it)
                message->insert(message->end(), it->second.bytes.begin(), it->second.bytes.end());
        }
        // Drop the message and everything before it; what follows moves up.
        const std::uint16_t consumed = static_cast<std::uint16_t>(end->first + 1);
        std::map<std::uint16_t, Piece> rest;
        heldBytes_ = 0;
        for (auto it = std::next(end); it != packets_.end(); ++it) {
            heldBytes_ += it->second.bytes.size();
            rest.emplace(static_cast<std::uint16_t>(it->first - consumed), std::move(it->second));
        }
        packets_ = std::move(rest);
        expected_ = static_cast<std::uint16_t>(expected_ + consumed);
        return oversize ? Outcome::kOversize : Outcome::kComplete;
    }
    return Outcome::kStored;
}

RequestAssembler::Outcome RequestAssembler::SkipGap(std::vector<std::uint8_t>* message) {
    for (auto start = packets_.begin(); start != packets_.end(); ++start) {
        const auto& bytes = start->second.bytes;
        if (start->first == 0 || bytes.size() < wire::kReqHeader ||
            std::any_of(bytes.begin(), bytes.begin() + wire::kReqOffSize, [](std::uint8_t b) { return b != 0; }))
            continue;
        std::uint16_t next = start->first;
        auto end = start;
        while (end != packets_.end() && end->first == next && !end->second.last) {
            ++end;
            ++next;
        }
        if (end == packets_.end() || end->first != next) continue;
        // Rebase so that this packet is at distance 0; the rest is as Next.
        const std::uint16_t skipped = start->first;
        std::map<std::uint16_t, Piece> rest;
        heldBytes_ = 0;
        for (auto it = start; it != packets_.end(); ++it) {
            heldBytes_ += it->second.bytes.size();
            rest.emplace(static_cast<std::uint16_t>(it->first - skipped), std::move(it->second));
        }
        packets_ = std::move(rest);
        expected_ = static_cast<std::uint16_t>(expected_ + skipped);
        return Next(message);
    }
    return Outcome::kStored;
}

}  // namespace sim
