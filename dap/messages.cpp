/*
 * Parses the client's message bodies into requests, reads their arguments, and sends responses and
 * events back through a queue. ParseBody yields either a Request or an error text. Respond, Fail,
 * Event and Output build JSON messages for Queue, which numbers and frames them under mutex_; a
 * writer thread takes the frames out and gives them to writer_. Once a write fails or the client
 * falls too far behind, gone_ stays set and no further frame is queued.
 */
#include "dap/messages.h"

#include "dap/framing.h"

namespace dap {

namespace {

// How deep the body's arrays and objects nest, read off its bytes without parsing it (brackets
// inside strings do not count). Stops counting beyond `limit`.
std::size_t Nesting(std::string_view body, std::size_t limit) {
    // For {"a":[1,"]"]} the depth goes 1, 2, 1, 0 and the result is 2. Past the limit the result
    // is limit + 1, which is enough for the caller's comparison.
    std::size_t depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (char c : body) {
        if (inString) {
            // The character after a backslash is passed over whatever it is, so an escaped quote
            // does not end the string, but a quote after two backslashes does.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) deepest = depth;
            if (deepest > limit) return deepest;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A closing bracket at depth 0 is ignored, as the unsigned depth would wrap; the
            // parser then rejects such a body.
            --depth;
        }
    }
    return deepest;
}

}  // namespace

ParsedBody ParseBody(std::string_view body) {
    ParsedBody parsed;
    if (Nesting(body, kMaxNesting) > kMaxNesting) {
        parsed.error = "the message nests deeper than " + std::to_string(kMaxNesting) + " levels";
        return parsed;
    }
    Json message = Json::parse(body, nullptr, false);
    if (message.is_discarded()) {
        parsed.error = "the message is not JSON";
        return parsed;
    }
    if (!message.is_object()) {
        parsed.error = "the message is not a JSON object";
        return parsed;
    }
    // seq and command are stored before the checks below, so that an error still carries what a
    // failure response needs. A seq above INT64_MAX, such as 9223372036854775808, would turn
    // negative when converted and is left unset.
    const auto seq = message.find("seq");
    if (seq != message.end() && seq->is_number_integer() &&
        !(seq->is_number_unsigned() && seq->get<std::uint64_t>() > INT64_MAX))
        parsed.seq = seq->get<std::int64_t>();
    const auto command = message.find("command");
    // A command longer than 64 bytes stays empty and is refused below as missing.
    if (command != message.end() && command->is_string() && command->get_ref<const std::string&>().size() <= 64)
        parsed.command = command->get<std::string>();

    const auto type = message.find("type");
    if (type == message.end() || !type->is_string()) {
        parsed.error = "the message has no \"type\"";
        return parsed;
    }
    if (*type != "request") {
        parsed.error = "a message of type \"" + type->get<std::string>().substr(0, 64) + "\" is not expected";
        return parsed;
    }
    if (!parsed.seq) {
        parsed.error = "the request has no integer \"seq\"";
        return parsed;
    }
    if (command == message.end() || !command->is_string() || parsed.command.empty()) {
        parsed.error = "the request has no \"command\"";
        return parsed;
    }
    Request request;
    request.seq = *parsed.seq;
    request.command = parsed.command;
    request.size = body.size();
    const auto arguments = message.find("arguments");
    if (arguments != message.end() && !arguments->is_null()) {
        if (!arguments->is_object()) {
            parsed.error = "the \"arguments\" of '" + request.command + "' are not an object";
            return parsed;
        }
        request.arguments = std::move(*arguments);
    }
    parsed.request = std::move(request);
    return parsed;
}

// ---- Outbox --------------------------------------------------------------------------------------

Outbox::Outbox(FrameWriter writer, Observer observer, Behind behind)
    : writer_(std::move(writer)),
      observer_(std::move(observer)),
      behind_(std::move(behind)),
      writerThread_([this] { WriterLoop(); }) {}

Outbox::~Outbox() {
    Flush();
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, or the writer could miss it between testing its condition and going
        // to sleep.
        stop_ = true;
    }
    changed_.notify_all();
    writerThread_.join();
}

void Outbox::WriterLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stop_ || !frames_.empty(); });
        // An empty queue here means stop_ is set; frames still queued at that point are written
        // first.
        if (frames_.empty()) return;
        std::string frame = std::move(frames_.front());
        frames_.pop_front();
        // Subtracted before the lock is released: Queue may reset queuedBytes_ to 0 during the
        // write, and a later subtraction would spoil the total.
        queuedBytes_ -= frame.size();
        // Marks a frame that has left the queue but is still with writer_; without it Flush could
        // return before the last message was written. The lock is released meanwhile, so Queue
        // does not wait for a slow client.
        writing_ = true;
        lock.unlock();
        const bool written = writer_(frame);
        lock.lock();
        writing_ = false;
        if (!written) {
            // The client is gone: nothing more reaches it.
            gone_ = true;
            frames_.clear();
            queuedBytes_ = 0;
        }
        changed_.notify_all();
    }
}

void Outbox::Flush() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return frames_.empty() && !writing_; });
}

bool Outbox::Flush(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    // False when time runs out with frames queued or being written. A client that is gone counts
    // as flushed once the current write ends.
    return changed_.wait_for(lock, wait, [this] { return frames_.empty() && !writing_; });
}

void Outbox::Queue(std::vector<Json> messages) {
    bool tell = false;
    {
        // One lock spans the batch, so no other thread's message comes between a response and its
        // events, and seq rises in queue order.
        std::lock_guard lock(mutex_);
        for (Json& message : messages) {
            message["seq"] = ++seq_;
            // Texts from KESTRIX are not always valid UTF-8: replace what is not, never throw.
            const std::string body = message.dump(-1, ' ', false, Json::error_handler_t::replace);
            // Runs under mutex_, so the observer must not call back into the Outbox. It also sees
            // messages that are then dropped because the client is gone.
            if (observer_) observer_(body);
            if (gone_) continue;
            std::string frame = EncodeFrame(body);
            // An empty queue takes a frame of any size, so a single message larger than
            // kMaxQueuedBytes still goes out.
            if (!frames_.empty() &&
                (frames_.size() >= kMaxQueuedMessages || queuedBytes_ + frame.size() > kMaxQueuedBytes)) {
                // Far behind: rather than grow by the client's own traffic, or drop a message from
                // a stream that goes on, the client gets nothing more.
                gone_ = true;
                fellBehind_ = true;
                frames_.clear();
                queuedBytes_ = 0;
                tell = true;
                continue;
            }
            queuedBytes_ += frame.size();
            frames_.push_back(std::move(frame));
        }
    }
    changed_.notify_all();
    // Called without the lock, so behind_ may use the Outbox; gone_ stays set, which prevents a
    // second call.
    if (tell && behind_) behind_();
}

bool Outbox::FellBehind() const {
    std::lock_guard lock(mutex_);
    return fellBehind_;
}

void Outbox::Respond(const Request& request, Json body, Events after) {
    std::vector<Json> messages;
    messages.reserve(1 + after.size());
    Json message = {
        {"type", "response"}, {"request_seq", request.seq}, {"success", true}, {"command", request.command}};
    // empty() holds for null, {} and [], so such a body is left out.
    if (!body.empty()) message["body"] = std::move(body);
    messages.push_back(std::move(message));
    for (auto& [event, eventBody] : after) {
        Json e = {{"type", "event"}, {"event", event}};
        if (!eventBody.empty()) e["body"] = std::move(eventBody);
        messages.push_back(std::move(e));
    }
    Queue(std::move(messages));
}

// Needs no Request, so a body that ParseBody refused can be answered too.
void Outbox::Fail(std::int64_t requestSeq, const std::string& command, const std::string& message, bool showUser) {
    Json error = {{"id", 1}, {"format", message}};
    if (showUser) error["showUser"] = true;
    Queue({{{"type", "response"},
            {"request_seq", requestSeq},
            {"success", false},
            {"command", command},
            {"message", message},
            {"body", {{"error", std::move(error)}}}}});
}

void Outbox::Event(const std::string& event, Json body) {
    Json message = {{"type", "event"}, {"event", event}};
    if (!body.empty()) message["body"] = std::move(body);
    Queue({std::move(message)});
}

void Outbox::Output(const std::string& category, const std::string& text) {
    std::string line = text;
    if (line.empty() || line.back() != '\n') line += '\n';
    Event("output", {{"category", category}, {"output", line}});
}

std::int64_t Outbox::Sent() const {
    std::lock_guard lock(mutex_);
    // The last number given out, which counts messages dropped after the client was gone.
    return seq_;
}

// ---- Arguments -----------------------------------------------------------------------------------

std::optional<std::string> StringArgument(const Json& arguments, const char* name, std::string* error,
                                          std::optional<std::string> fallback) {
    const auto it = arguments.find(name);
    // An explicit null counts as absent. With a fallback, *error is left alone; without one, the
    // result is empty and *error says why.
    if (it == arguments.end() || it->is_null()) {
        if (!fallback) *error = "missing argument \"" + std::string(name) + "\"";
        return fallback;
    }
    if (!it->is_string()) {
        *error = "argument \"" + std::string(name) + "\" is not a string";
        return std::nullopt;
    }
    const std::string& text = it->get_ref<const std::string&>();
    if (text.size() > kMaxTextArgument) {
        *error = "argument \"" + std::string(name) + "\" is longer than " + std::to_string(kMaxTextArgument) + " bytes";
        return std::nullopt;
    }
    return text;
}

std::optional<std::int64_t> IntegerArgument(const Json& arguments, const char* name, std::string* error,
                                            std::optional<std::int64_t> fallback, std::int64_t least,
                                            std::int64_t most) {
    const auto it = arguments.find(name);
    if (it == arguments.end() || it->is_null()) {
        if (!fallback) *error = "missing argument \"" + std::string(name) + "\"";
        return fallback;
    }
    // A number written as 3.0 is stored as floating point and refused here.
    if (!it->is_number_integer()) {
        *error = "argument \"" + std::string(name) + "\" is not an integer";
        return std::nullopt;
    }
    // Parsed non-negative integers are stored unsigned and compared as such: 18446744073709551615
    // read as a signed value would be -1 and not look too large.
    const bool tooLarge = it->is_number_unsigned() ? it->get<std::uint64_t>() > static_cast<std::uint64_t>(most)
                                                   : it->get<std::int64_t>() > most;
    if (tooLarge || (!it->is_number_unsigned() && it->get<std::int64_t>() < least)) {
        *error = "argument \"" + std::string(name) + "\" must lie between " + std::to_string(least) + " and " +
                 std::to_string(most);
        return std::nullopt;
    }
    return it->get<std::int64_t>();
}

}  // namespace dap
