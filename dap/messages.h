// The DAP message layer: reading a request out of a body (with its bounds checked before anything
// is copied), and writing responses and events with the adapter's own sequence numbers through one
// outbound queue. JSON through nlohmann::json.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace dap {

using Json = nlohmann::json;

// How deep arrays and objects may nest in a body (a request needs four levels).
inline constexpr std::size_t kMaxNesting = 32;
// The longest text argument (a path, an expression, a script).
inline constexpr std::size_t kMaxTextArgument = 4096;

struct Request {
    std::int64_t seq = 0;
    std::string command;
    Json arguments = Json::object();  // an object; empty when the request carried none
    std::size_t size = 0;             // the body's length in bytes
};

// What one body held: a request, or why it is not one. `seq` and `command` are set whenever the
// body told them, so that an error can be answered as a response.
struct ParsedBody {
    std::optional<Request> request;
    std::string error;
    std::optional<std::int64_t> seq;
    std::string command;
};

// Reads a body: a JSON object with "type": "request", an integer "seq", a string "command" and,
// optionally, an object "arguments". A body nested deeper than kMaxNesting is refused before it is
// parsed. Never throws.
ParsedBody ParseBody(std::string_view body);

// What the outbound queue may hold for a client that reads too slowly: beyond either bound the
// client is that far behind, and its connection is ended (Outbox's `behind`). A single message
// is always taken while nothing waits.
inline constexpr std::size_t kMaxQueuedMessages = 4096;
inline constexpr std::size_t kMaxQueuedBytes = 8 * 1024 * 1024;

// The events that follow a response, in order.
using Events = std::vector<std::pair<std::string, Json>>;

// Writes responses and events, numbering them, through one queue that a writer thread of its own
// empties: no caller ever waits for the client. Any thread: messages are numbered in the order
// they are queued, and written in that order.
class Outbox {
public:
    // Writes one encoded frame; false when the client is gone (later frames are then dropped).
    using FrameWriter = std::function<bool(std::string_view frame)>;
    // Sees every message body as it is queued (for a trace).
    using Observer = std::function<void(std::string_view body)>;
    // Told once, on the queuing thread and outside the queue's lock, when the client is so far
    // behind that the queue's bounds are passed; nothing more is written then (the caller ends
    // the connection). It must not block.
    using Behind = std::function<void()>;
    explicit Outbox(FrameWriter writer, Observer observer = {}, Behind behind = {});
    // Flush(), then the writer thread ends.
    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // A success response with `body`, then `after`'s events, numbered together.
    void Respond(const Request& request, Json body = Json::object(), Events after = {});
    // A failure response. `showUser` asks the client to show `message` to its user.
    void Fail(std::int64_t requestSeq, const std::string& command, const std::string& message, bool showUser = false);
    void Fail(const Request& request, const std::string& message, bool showUser = false) {
        Fail(request.seq, request.command, message, showUser);
    }
    void Event(const std::string& event, Json body = Json::object());
    // An output event: `text` (a line break is added when missing) in `category`.
    void Output(const std::string& category, const std::string& text);

    // Waits until everything queued so far has been written (or the client is gone).
    void Flush();
    // The same for at most `wait`; false when frames were still waiting then (a client that
    // does not read).
    bool Flush(std::chrono::milliseconds wait);
    std::int64_t Sent() const;  // messages queued so far
    bool FellBehind() const;    // the bounds were passed: the client got nothing more

private:
    void Queue(std::vector<Json> messages);
    void WriterLoop();

    FrameWriter writer_;
    Observer observer_;
    Behind behind_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::int64_t seq_ = 0;
    std::deque<std::string> frames_;
    std::size_t queuedBytes_ = 0;  // of frames_
    bool fellBehind_ = false;
    bool writing_ = false;  // the writer thread holds a frame
    bool gone_ = false;     // a write failed
    bool stop_ = false;
    std::thread writerThread_;
};

// Reading arguments: each reader answers the value, or nothing with *error naming the argument.
// Texts are at most kMaxTextArgument bytes long.
std::optional<std::string> StringArgument(const Json& arguments, const char* name, std::string* error,
                                          std::optional<std::string> fallback = std::nullopt);
// An integer from `least` to `most`; a number outside them is refused with both bounds named.
std::optional<std::int64_t> IntegerArgument(const Json& arguments, const char* name, std::string* error,
                                            std::optional<std::int64_t> fallback = std::nullopt,
                                            std::int64_t least = INT32_MIN, std::int64_t most = INT32_MAX);

}  // namespace dap
