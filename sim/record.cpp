/*
 * Keeps a bounded history of datagrams and remote calls and formats entries as trace lines. Each
 * Add numbers the entry and traces it, then stores it if recording is on and lets Trim discard old
 * entries. The byte total rises and falls by RecordCost, so an entry must cost the same when it
 * leaves as when it came.
 */
#include "sim/record.h"

#include <cstdio>

namespace sim {

namespace {

// Bytes shown of a datagram in a trace line.
constexpr std::size_t kTraceBytes = 48;

// Shows 48 bytes at most: a datagram of 50 gives 48 pairs and then " ...".
std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    char digits[4];
    for (std::size_t i = 0; i < bytes.size() && i < kTraceBytes; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        if (i) text += ' ';
        text += digits;
    }
    if (bytes.size() > kTraceBytes) text += " ...";
    return text;
}

}  // namespace

std::string ToString(const Endpoint& endpoint) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", (endpoint.address >> 24) & 0xFF, (endpoint.address >> 16) & 0xFF,
                  (endpoint.address >> 8) & 0xFF, endpoint.address & 0xFF, endpoint.port);
    return text;
}

std::vector<std::string> RecordSnapshot::CommandLines() const {
    std::vector<std::string> lines;
    for (const CallEvent& call : calls)
        if (call.command == 0x72 && !call.repeated) lines.push_back(call.text);
    return lines;
}

std::string Describe(const DatagramEvent& event) {
    std::string text = event.direction == Direction::kIn ? "in  " : "out ";
    text += ToString(event.peer) + " [" + std::to_string(event.bytes.size()) + "] " + Hex(event.bytes);
    if (!event.note.empty()) text += "  (" + event.note + ")";
    return text;
}

std::string Describe(const CallEvent& event) {
    char head[64];
    std::snprintf(head, sizeof head, "call %02x/%02x id %u status %u%s: ", event.command, event.subCommand,
                  event.messageId, event.status, event.repeated ? " (repeat)" : "");
    // The summary is joined as a string, so its length is not bound by the buffer.
    return head + event.summary;
}

std::size_t RecordCost(const DatagramEvent& event) {
    // Counts capacity, not size, because that is the memory the entry holds.
    return sizeof(DatagramEvent) + event.bytes.capacity() + event.note.capacity();
}

std::size_t RecordCost(const CallEvent& event) {
    return sizeof(CallEvent) + event.parameters.capacity() + event.text.capacity() + event.summary.capacity();
}

void Recorder::Add(DatagramEvent event) {
    // Both kinds share one counter, which lets Trim compare their ages.
    event.sequence = ++sequence_;
    if (trace_) trace_(Describe(event));
    if (!keep_) return;
    // Must come before the cost is taken, since spare capacity would count.
    event.bytes.shrink_to_fit();
    bytes_ += RecordCost(event);
    datagrams_.push_back(std::move(event));
    Trim();
}

void Recorder::Add(CallEvent event) {
    event.sequence = ++sequence_;
    if (trace_) trace_(Describe(event));
    // Counted even when nothing is kept, and not lowered by Trim.
    ++callsSeen_;
    if (!keep_) return;
    bytes_ += RecordCost(event);
    calls_.push_back(std::move(event));
    Trim();
}

void Recorder::Trim() {
    auto dropDatagram = [this] {
        bytes_ -= RecordCost(datagrams_.front());
        datagrams_.pop_front();
        ++discarded_;
    };
    auto dropCall = [this] {
        bytes_ -= RecordCost(calls_.front());
        calls_.pop_front();
        ++discarded_;
    };
    // Trim follows every stored entry, so a list is at most one over its limit and a single drop
    // is enough.
    if (datagrams_.size() > limit_) dropDatagram();
    if (calls_.size() > limit_) dropCall();
    // Oldest first, across both kinds, keeping the entry just added.
    while (bytes_ > byteLimit_ && datagrams_.size() + calls_.size() > 1) {
        // With datagram 7 and call 5 at the fronts, the call goes first. If one list is empty, the
        // other gives the entry.
        const bool datagramIsOlder =
            !datagrams_.empty() && (calls_.empty() || datagrams_.front().sequence < calls_.front().sequence);
        if (datagramIsOlder)
            dropDatagram();
        else
            dropCall();
    }
}

void Recorder::Note(const std::string& text) {
    if (trace_) trace_(text);
}

RecordSnapshot Recorder::Snapshot() const {
    RecordSnapshot snapshot;
    snapshot.datagrams.assign(datagrams_.begin(), datagrams_.end());
    snapshot.calls.assign(calls_.begin(), calls_.end());
    snapshot.discarded = discarded_;
    snapshot.bytes = bytes_;
    return snapshot;
}

void Recorder::Clear() {
    // The sequence counter is not reset, so later entries continue the numbering.
    datagrams_.clear();
    calls_.clear();
    discarded_ = 0;
    bytes_ = 0;
    callsSeen_ = 0;
}

}  // namespace sim
