// What the simulator saw and did: every datagram in and out, every remote call and command line.
// Tests read it through KestrixSim::Record(); --trace prints each entry as it is made.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace sim {

using Clock = std::chrono::steady_clock;

// An IPv4 address (host order) and a UDP port.
struct Endpoint {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

std::string ToString(const Endpoint& endpoint);  // "a.b.c.d:port"

enum class Direction { kIn, kOut };

struct DatagramEvent {
    std::uint64_t sequence = 0;  // order among all events, datagrams and calls alike
    Clock::time_point at;
    Direction direction = Direction::kIn;
    Endpoint peer;
    std::vector<std::uint8_t> bytes;
    // Outgoing: false when a fault dropped it (it never left). Incoming: false when it was ignored.
    bool handled = true;
    std::string note;  // why it was dropped or ignored, or what it was taken as
};

struct CallEvent {
    std::uint64_t sequence = 0;
    Clock::time_point at;
    Endpoint peer;
    std::uint8_t command = 0;
    std::uint8_t subCommand = 0;
    std::uint8_t messageId = 0;
    std::vector<std::uint8_t> parameters;  // request bytes from offset 9 on
    std::string text;                      // the text parameter of a command line or symbol look-up
    std::uint8_t status = 0;
    bool repeated = false;  // a repeat of the last request, answered again without running it
    std::string summary;    // e.g. "read state -> 2"
};

struct RecordSnapshot {
    std::vector<DatagramEvent> datagrams;
    std::vector<CallEvent> calls;
    std::uint64_t discarded = 0;  // old entries dropped because of the size limits
    std::size_t bytes = 0;        // what the kept entries cost, as the recorder counts it

    // The command lines received (command 0x72), in order, repeats excluded.
    std::vector<std::string> CommandLines() const;
};

// What an entry costs in the record: its own size and the bytes and texts it holds.
std::size_t RecordCost(const DatagramEvent& event);
std::size_t RecordCost(const CallEvent& event);

// Keeps at most `limit` entries of each kind and at most `byteLimit` bytes of both together
// (RecordCost), dropping the oldest; the newest entry is always kept. A flood of large datagrams
// therefore costs a bounded amount of memory. Not thread-safe.
class Recorder {
public:
    static constexpr std::size_t kDefaultByteLimit = std::size_t{16} << 20;

    explicit Recorder(std::size_t limit = 100000, std::size_t byteLimit = kDefaultByteLimit, bool keep = true)
        : limit_(limit ? limit : 1), byteLimit_(byteLimit), keep_(keep) {}

    // Whether entries are worth making: kept, or traced. When not, callers skip building them and
    // only count their calls (CountCall).
    bool Wanted() const { return keep_ || trace_; }
    bool keeps() const { return keep_; }
    void CountCall() { ++callsSeen_; }

    // Called with one line of text per entry as it is made (kestrix-sim --trace).
    void SetTrace(std::function<void(const std::string&)> trace) { trace_ = std::move(trace); }

    void Add(DatagramEvent event);
    void Add(CallEvent event);
    void Note(const std::string& text);  // a trace line only (session events)
    RecordSnapshot Snapshot() const;
    // Calls kept; when the record keeps nothing, calls seen since the last Clear.
    std::size_t CallCount() const { return keep_ ? calls_.size() : callsSeen_; }
    std::size_t Bytes() const { return bytes_; }
    void Clear();

private:
    void Trim();

    std::size_t limit_;
    std::size_t byteLimit_;
    bool keep_;
    std::size_t callsSeen_ = 0;
    std::size_t bytes_ = 0;
    std::uint64_t sequence_ = 0;
    std::uint64_t discarded_ = 0;
    std::deque<DatagramEvent> datagrams_;
    std::deque<CallEvent> calls_;
    std::function<void(const std::string&)> trace_;
};

// One-line texts, as --trace prints them.
std::string Describe(const DatagramEvent& event);
std::string Describe(const CallEvent& event);

}  // namespace sim
