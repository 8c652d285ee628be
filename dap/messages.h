// The DAP message layer: reading a request out of a body, and writing responses and events with
// the adapter's own sequence numbers. JSON through nlohmann::json.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace dap {

using Json = nlohmann::json;

struct Request {
    std::int64_t seq = 0;
    std::string command;
    Json arguments = Json::object();  // an object; empty when the request carried none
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
// optionally, an object "arguments". Never throws.
ParsedBody ParseBody(std::string_view body);

// Writes responses and events, numbering them. Any thread: each message is written whole, and the
// numbers follow the order of writing.
class Outbox {
public:
    // Writes one encoded frame; false when the client is gone.
    using FrameWriter = std::function<bool(std::string_view frame)>;
    explicit Outbox(FrameWriter writer) : writer_(std::move(writer)) {}

    void Respond(const Request& request, Json body = Json::object());
    void Fail(std::int64_t requestSeq, const std::string& command, const std::string& message);
    void Fail(const Request& request, const std::string& message) { Fail(request.seq, request.command, message); }
    void Event(const std::string& event, Json body = Json::object());
    // An output event: `text` (a line break is added when missing) in `category`.
    void Output(const std::string& category, const std::string& text);

    std::int64_t Sent() const;  // messages written so far

private:
    void Send(Json message);

    FrameWriter writer_;
    mutable std::mutex mutex_;
    std::int64_t seq_ = 0;
};

// Reading arguments: each reader answers the value, or nothing with *error naming the argument.
std::optional<std::string> StringArgument(const Json& arguments, const char* name, std::string* error,
                                          std::optional<std::string> fallback = std::nullopt);
std::optional<std::int64_t> IntegerArgument(const Json& arguments, const char* name, std::string* error,
                                            std::optional<std::int64_t> fallback = std::nullopt);

}  // namespace dap
