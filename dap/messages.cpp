/*
 * Converts between message bodies and C++ values in both directions. ParseBody checks a body field
 * by field and yields a Request or an error text, and the argument readers then take typed values
 * out of the request's arguments. Responses and events all end in Send, which numbers, encodes and
 * writes them under one mutex.
 */
#include "dap/messages.h"

#include "dap/framing.h"

namespace dap {

ParsedBody ParseBody(std::string_view body) {
    ParsedBody parsed;
    // The last argument turns exceptions off: text that is not JSON comes back as a discarded
    // value.
    Json message = Json::parse(body, nullptr, false);
    if (message.is_discarded()) {
        parsed.error = "the message is not JSON";
        return parsed;
    }
    if (!message.is_object()) {
        parsed.error = "the message is not a JSON object";
        return parsed;
    }
    // Read ahead of the checks so that a refusal still carries them: {"seq": 5, "command": "next"}
    // fails for its missing type, yet returns seq 5 and "next". A seq of 5.0 is a float and counts
    // as missing.
    const auto seq = message.find("seq");
    if (seq != message.end() && seq->is_number_integer()) parsed.seq = seq->get<std::int64_t>();
    const auto command = message.find("command");
    if (command != message.end() && command->is_string()) parsed.command = command->get<std::string>();

    const auto type = message.find("type");
    if (type == message.end() || !type->is_string()) {
        parsed.error = "the message has no \"type\"";
        return parsed;
    }
    if (*type != "request") {
        parsed.error = "a message of type \"" + type->get<std::string>() + "\" is not expected";
        return parsed;
    }
    if (!parsed.seq) {
        parsed.error = "the request has no integer \"seq\"";
        return parsed;
    }
    // Looks at the message again rather than at parsed.command, because an empty string is
    // accepted as a command.
    if (command == message.end() || !command->is_string()) {
        parsed.error = "the request has no \"command\"";
        return parsed;
    }
    Request request;
    request.seq = *parsed.seq;
    request.command = parsed.command;
    const auto arguments = message.find("arguments");
    // A null counts as absent and leaves the request's default empty object in place.
    if (arguments != message.end() && !arguments->is_null()) {
        if (!arguments->is_object()) {
            parsed.error = "the \"arguments\" of '" + request.command + "' are not an object";
            return parsed;
        }
        request.arguments = *arguments;
    }
    parsed.request = std::move(request);
    return parsed;
}

void Outbox::Send(Json message) {
    // Covers both the numbering and the write; released in between, a later number could reach the
    // client first. The writer runs under this lock, so it must not call back into the Outbox.
    std::lock_guard lock(mutex_);
    message["seq"] = ++seq_;
    // Texts from KESTRIX are not always valid UTF-8: replace what is not, never throw.
    writer_(EncodeFrame(message.dump(-1, ' ', false, Json::error_handler_t::replace)));
}

void Outbox::Respond(const Request& request, Json body) {
    Json message = {
        {"type", "response"}, {"request_seq", request.seq}, {"success", true}, {"command", request.command}};
    // An empty object, an empty array and null all count as empty, and the response then has no
    // "body" at all.
    if (!body.empty()) message["body"] = std::move(body);
    Send(std::move(message));
}

// Takes the number and command separately so that a body which gave no Request can still be
// answered. The text goes out twice, as the short message and as the structured error to show the
// user.
void Outbox::Fail(std::int64_t requestSeq, const std::string& command, const std::string& message) {
    Send({{"type", "response"},
          {"request_seq", requestSeq},
          {"success", false},
          {"command", command},
          {"message", message},
          {"body", {{"error", {{"id", 1}, {"format", message}, {"showUser", true}}}}}});
}

void Outbox::Event(const std::string& event, Json body) {
    Json message = {{"type", "event"}, {"event", event}};
    if (!body.empty()) message["body"] = std::move(body);
    Send(std::move(message));
}

void Outbox::Output(const std::string& category, const std::string& text) {
    std::string line = text;
    // An empty text becomes a lone line break; "a" becomes "a\n", and "a\n" stays as it is.
    if (line.empty() || line.back() != '\n') line += '\n';
    Event("output", {{"category", category}, {"output", line}});
}

std::int64_t Outbox::Sent() const {
    std::lock_guard lock(mutex_);
    return seq_;
}

// A missing or null argument gives the fallback, and *error is written only if there is none. A
// value of the wrong type is an error even when a fallback exists, so callers with a fallback must
// still check for an empty result.
std::optional<std::string> StringArgument(const Json& arguments, const char* name, std::string* error,
                                          std::optional<std::string> fallback) {
    const auto it = arguments.find(name);
    if (it == arguments.end() || it->is_null()) {
        if (!fallback) *error = "missing argument \"" + std::string(name) + "\"";
        return fallback;
    }
    if (!it->is_string()) {
        *error = "argument \"" + std::string(name) + "\" is not a string";
        return std::nullopt;
    }
    return it->get<std::string>();
}

// Follows the same rules as StringArgument. Both 3.0 and "3" are refused as not being integers.
std::optional<std::int64_t> IntegerArgument(const Json& arguments, const char* name, std::string* error,
                                            std::optional<std::int64_t> fallback) {
    const auto it = arguments.find(name);
    if (it == arguments.end() || it->is_null()) {
        if (!fallback) *error = "missing argument \"" + std::string(name) + "\"";
        return fallback;
    }
    if (!it->is_number_integer()) {
        *error = "argument \"" + std::string(name) + "\" is not an integer";
        return std::nullopt;
    }
    return it->get<std::int64_t>();
}

}  // namespace dap
