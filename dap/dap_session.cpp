/*
 * Answers a client's requests from the session's own state where it can, and runs the rest as
 * operations whose answer is gathered from the debug client's callbacks. HandleBody parses, Handle
 * dispatches, RunOperation puts the fired events between two posted tasks, and FinishOperation
 * builds the response from what the callbacks left in the operation. The reader thread and the
 * session thread share this state under m_, which is not held while events are fired or tasks
 * posted, because the callbacks lock it themselves. Attach has to succeed before anything but
 * initialize, attach, launch, disconnect and terminate is carried out.
 */
#include "dap/dap_session.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "link/wire.h"

namespace dap {

namespace {

// The target is shown as a single thread, so the id in the threads answer has to match the one in
// the stopped and continued events.
constexpr std::int64_t kThreadId = 1;
constexpr std::int64_t kFrameId = 1;
// How long disconnect waits for KESTRIX to take StopDebugging (a lost reply costs 5 s).
constexpr auto kStopWait = std::chrono::seconds(30);

// The requests this adapter knows; every other command is answered as unknown.
const std::set<std::string> kKnownCommands = {
    "initialize", "attach",         "launch",     "disconnect", "terminate", "configurationDone",
    "threads",    "setBreakpoints", "stackTrace", "scopes",     "variables", "evaluate",
    "continue",   "pause",          "next",       "stepIn",     "stepOut",
};

// The file's name: what follows the last slash or backslash. KESTRIX finds a module by the file's
// name, and POSIX folders mean nothing to it.
std::string FileName(const std::string& path) {
    // With "C:\src/main.c" this yields "main.c". A path that ends in a separator yields an empty
    // name, which SetBreakpoints refuses.
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Key of breakpoints_: "C:\src\Main.C" and "main.c" both give "main.c" and so share one entry. The
// lambda takes an unsigned char because tolower is undefined for negative values.
std::string Key(const std::string& file) {
    std::string key = FileName(file);
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    return key;
}

}  // namespace

// Members are initialised in the order the class declares them. sourceRoot_ copies workingFolder_
// and not the parameter, which has been moved from by then.
DapSession::DapSession(Outbox& outbox, SessionBackend& backend, std::filesystem::path workingFolder)
    : outbox_(outbox),
      backend_(backend),
      workingFolder_(std::move(workingFolder)),
      desktop_([this](const std::string& text, platform::MessageIcon icon, platform::MessageButtons buttons) {
          OnPrompt(text, icon, buttons);
      }),
      editor_(*this),
      sourceRoot_(workingFolder_) {}

// The session is taken down in the body, while the members its callbacks use still exist.
DapSession::~DapSession() { End(); }

void DapSession::End() {
    {
        // The StopDebugging of the end is no lost KESTRIX.
        std::lock_guard lock(m_);
        stopping_ = true;
    }
    // Called without m_: a callback such as DebuggingStopped locks it, and a std::mutex cannot be
    // locked twice by one thread.
    backend_.End();
    std::lock_guard lock(m_);
    attached_ = false;
}

bool DapSession::Finished() const {
    std::lock_guard lock(m_);
    return finished_;
}

// ---- Requests (the reader thread) ------------------------------------------------------------

void DapSession::HandleBody(const std::string& body) {
    ParsedBody parsed = ParseBody(body);
    if (!parsed.request) {
        // A response must name the request's seq. A body from which none could be read can only be
        // reported as output.
        if (parsed.seq)
            outbox_.Fail(*parsed.seq, parsed.command, parsed.error);
        else
            outbox_.Output("important", "pontiva-dap: " + parsed.error);
        return;
    }
    try {
        Handle(*parsed.request);
    } catch (const std::exception& e) {
        // A text that cannot be converted, or memory running out: this request fails, the session
        // goes on.
        outbox_.Fail(*parsed.request, std::string("internal error: ") + e.what());
    }
}

void DapSession::Handle(const Request& request) {
    const std::string& command = request.command;
    if (!kKnownCommands.count(command)) return outbox_.Fail(request, "unknown command '" + command + "'");
    if (command == "initialize") return Initialize(request);
    if (command == "attach" || command == "launch") return Attach(request);
    if (command == "disconnect" || command == "terminate") return Disconnect(request);
    {
        // The lock covers just this test, since the handlers below take m_ themselves.
        std::lock_guard lock(m_);
        if (!attached_) return outbox_.Fail(request, "not attached");
    }
    if (command == "threads") return outbox_.Respond(request, {{"threads", {{{"id", kThreadId}, {"name", "target"}}}}});
    // Values are reached through evaluate, so scopes and variables are answered with empty lists
    // and KESTRIX is not asked.
    if (command == "scopes") return outbox_.Respond(request, {{"scopes", Json::array()}});
    if (command == "variables") return outbox_.Respond(request, {{"variables", Json::array()}});
    if (command == "stackTrace") return StackTrace(request);
    if (command == "setBreakpoints") return SetBreakpoints(request);
    if (command == "evaluate") return Evaluate(request);

    auto op = std::make_shared<Operation>();
    op->request = request;
    // StartDebugging is the event for configurationDone, the one remaining command without a
    // branch below. A command added to kKnownCommands needs its own branch, or it would start the
    // target.
    com::DISPID dispid = editor::DISPID_StartDebugging;
    if (command == "continue") {
        dispid = editor::DISPID_Restart;
    } else if (command == "pause") {
        dispid = editor::DISPID_Break;
    } else if (command == "next") {
        dispid = editor::DISPID_StepOver;
    } else if (command == "stepIn") {
        dispid = editor::DISPID_StepInto;
    } else if (command == "stepOut") {
        dispid = editor::DISPID_StepOut;
    }
    {
        // The stop that follows a step or a pause is a new one, even at the same line.
        std::lock_guard lock(m_);
        // Set before the event is fired, because the stop can come back on the session thread
        // while this thread is still in RunOperation. Clearing the reason on continue keeps the
        // next stop from being called a step.
        if (command == "pause" || command == "next" || command == "stepIn" || command == "stepOut") {
            pendingReason_ = command == "pause" ? "pause" : "step";
            reportedHalt_ = false;
        } else if (command == "continue") {
            pendingReason_.clear();
        }
    }
    RunOperation(op, [this, dispid](Operation&) {
        com::DispArgs none;
        return FireEvent(dispid, none);
    });
}

void DapSession::Initialize(const Request& request) {
    const auto startAt1 = request.arguments.find("linesStartAt1");
    {
        std::lock_guard lock(m_);
        lineOffset_ = (startAt1 != request.arguments.end() && startAt1->is_boolean() && !startAt1->get<bool>()) ? 1 : 0;
    }
    outbox_.Respond(request, {{"supportsConfigurationDoneRequest", true},
                              {"supportsEvaluateForHovers", true},
                              {"supportsTerminateRequest", true}});
}

// Works in three stages: check all arguments without changing any state, run the backend's Start
// with attaching_ set, then publish the outcome under m_. A refused argument therefore leaves the
// session as it was.
void DapSession::Attach(const Request& request) {
    {
        std::lock_guard lock(m_);
        // The lock may be dropped after this test: requests are read on one thread, so no second
        // attach can slip in before attached_ is set.
        if (attached_) return outbox_.Fail(request, "already attached");
    }
    const Json& args = request.arguments;
    std::string error;
    AttachSettings settings;
    const auto node = StringArgument(args, "node", &error, std::string("localhost"));
    std::optional<std::int64_t> port;
    const auto portArg = args.find("port");
    if (portArg != args.end() && portArg->is_string()) {
        // A port written as text in a launch configuration.
        const std::string text = portArg->get<std::string>();
        // Five digits at most keep stoll from overflowing. "99999" passes here and is refused by
        // the range check below, which numbers go through as well.
        if (!text.empty() && text.size() <= 5 &&
            std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
            port = std::stoll(text);
        else
            error = "argument \"port\" is not a port number";
    } else {
        port = IntegerArgument(args, "port", &error, 20000);
    }
    // 0 means that no length was given, and so does null; it becomes an empty setting below. An
    // optional without a value means a bad argument instead.
    std::optional<std::int64_t> packetLength = 0;
    if (args.contains("packlen") && !args["packlen"].is_null()) packetLength = IntegerArgument(args, "packlen", &error);
    const auto script = StringArgument(args, "script", &error, std::string());
    const auto sourceRoot = StringArgument(args, "sourceRoot", &error, std::string());
    if (!error.empty() || !node || !port || !packetLength || !script || !sourceRoot)
        return outbox_.Fail(request, error.empty() ? "bad arguments" : error);
    if (*port < 1 || *port > 65535) return outbox_.Fail(request, "argument \"port\" is not a port number");
    if (*packetLength != 0 && (*packetLength < wire::kMinPacketLength || *packetLength > wire::kMaxPacketLength))
        return outbox_.Fail(request, "argument \"packlen\" must lie between " + std::to_string(wire::kMinPacketLength) +
                                         " and " + std::to_string(wire::kMaxPacketLength));
    if (node->empty()) return outbox_.Fail(request, "argument \"node\" is empty");
    settings.node = *node;
    settings.port = std::to_string(*port);
    settings.packetLength = *packetLength ? std::to_string(*packetLength) : std::string();
    settings.script = *script;

    {
        std::lock_guard lock(m_);
        // The path operator / lets an absolute sourceRoot replace the working folder, while a
        // relative one is appended to it.
        sourceRoot_ = sourceRoot->empty() ? workingFolder_ : workingFolder_ / *sourceRoot;
        // Has to be set before Start, because callbacks look at it while Start runs: Emit holds
        // events back, OnPrompt keeps the error text, and DebuggingStopped stays quiet.
        attaching_ = true;
        attachError_.clear();
        attachDeferred_.clear();
        reportedHalt_ = false;
        firstStopSeen_ = false;
        pendingReason_.clear();
        lastStop_.reset();
        lost_ = false;
    }
    int result = 0;
    {
        InprocEditor::Registration registration(editor_);  // the client creates our object in Start
        // Runs without m_, since prompts and editor callbacks that arrive meanwhile lock it.
        result = backend_.Start(settings, desktop_, [this](const std::string& line) { OnLogLine(line); });
    }
    bool failed = false;
    std::string text;
    {
        std::lock_guard lock(m_);
        attaching_ = false;
        // A return value of 1 is not enough: the debug client must also have subscribed to the
        // editor's events, since every later request is carried to it by such an event.
        failed = result != 1 || !editor_.Subscribed();
        if (failed) {
            text = attachError_.empty() ? "Connection to KESTRIX failed!" : attachError_;
            attachDeferred_.clear();
        } else {
            attached_ = true;
            // The response goes first, then initialized, then the events held back. m_ is kept
            // throughout, so an event from the session thread, whose Emit needs m_, cannot get in
            // between.
            outbox_.Respond(request);
            outbox_.Event("initialized");
            for (auto& [event, body] : attachDeferred_) outbox_.Event(event, std::move(body));
            attachDeferred_.clear();
        }
    }
    if (failed) {
        // End locks m_ itself, so it is called outside the block above. It also leaves stopping_
        // set, which is cleared again so that a later attach can still report a lost KESTRIX.
        End();
        std::lock_guard lock(m_);
        stopping_ = false;
        outbox_.Fail(request, text);
    }
}

// The one request that waits for its operation to end. Without a session there is nothing to stop,
// and the answer goes out at once.
void DapSession::Disconnect(const Request& request) {
    bool attached = false;
    {
        std::lock_guard lock(m_);
        attached = attached_;
        // Set before the event is fired, so that the DebuggingStopped it causes is not reported as
        // a lost connection.
        stopping_ = attached;
    }
    if (attached) {
        auto op = std::make_shared<Operation>();
        op->request = request;
        RunOperation(op, [this](Operation&) {
            com::DispArgs none;
            return FireEvent(editor::DISPID_StopDebugging, none);
        });
        std::unique_lock lock(m_);
        // The wait releases m_, which FinishOperation needs to set done. The predicate is tested
        // before sleeping too, so an operation that finished earlier is not missed.
        changed_.wait_for(lock, kStopWait, [&] { return op->done; });
        if (!op->done) {
            // KESTRIX holds the session thread: answer now (the operation, when it ends, answers
            // nothing more); End takes the session down.
            op->done = true;
            lock.unlock();
            outbox_.Respond(request);
        }
    } else {
        outbox_.Respond(request);
    }
    outbox_.Event("terminated");
    // finished_ is set last, so whoever sees Finished() return true knows that the response and
    // the terminated event have been handed to the outbox.
    std::lock_guard lock(m_);
    finished_ = true;
    attached_ = false;
}

// The client sends the full list of lines for one file each time. The method compares it with the
// lines KESTRIX holds and fires events for the difference only.
void DapSession::SetBreakpoints(const Request& request) {
    const Json& args = request.arguments;
    const auto source = args.find("source");
    if (source == args.end() || !source->is_object()) return outbox_.Fail(request, "missing argument \"source\"");
    std::string error;
    auto path = StringArgument(*source, "path", &error, std::string());
    const auto name = StringArgument(*source, "name", &error, std::string());
    if (!path || !name) return outbox_.Fail(request, error);
    if (path->empty()) path = name;
    if (path->empty()) return outbox_.Fail(request, "missing argument \"source.path\"");

    auto op = std::make_shared<Operation>();
    op->request = request;
    op->path = *path;
    op->file = FileName(*path);
    if (op->file.empty()) return outbox_.Fail(request, "argument \"source.path\" names no file");

    std::vector<std::int64_t> lines;
    // The newer "breakpoints" list wins over "lines", and null counts as missing. With neither,
    // the list stays empty and all lines held for the file are removed.
    const auto breakpoints = args.find("breakpoints");
    const auto oldLines = args.find("lines");
    if (breakpoints != args.end() && !breakpoints->is_null()) {
        if (!breakpoints->is_array()) return outbox_.Fail(request, "argument \"breakpoints\" is not an array");
        for (const Json& b : *breakpoints) {
            if (!b.is_object()) return outbox_.Fail(request, "a breakpoint is not an object");
            const auto line = IntegerArgument(b, "line", &error);
            if (!line) return outbox_.Fail(request, error);
            lines.push_back(*line);
        }
    } else if (oldLines != args.end() && !oldLines->is_null()) {
        if (!oldLines->is_array()) return outbox_.Fail(request, "argument \"lines\" is not an array");
        for (const Json& l : *oldLines) {
            if (!l.is_number_integer()) return outbox_.Fail(request, "argument \"lines\" holds a non-integer");
            lines.push_back(l.get<std::int64_t>());
        }
    }

    std::vector<std::int32_t> removed;
    {
        std::lock_guard lock(m_);
        FileBreakpoints& held = breakpoints_[Key(op->file)];
        // The latest path is remembered so that ClientPath can give stack frames the path the
        // client itself used.
        held.path = op->path;
        std::set<std::int32_t> wanted;
        for (std::int64_t clientLine : lines) {
            Breakpoint b;
            const std::int64_t line = FromClientLine(clientLine);
            b.line = static_cast<std::int32_t>(std::clamp<std::int64_t>(line, INT32_MIN, INT32_MAX));
            b.held = held.lines.count(b.line) > 0 || wanted.count(b.line) > 0;
            if (line < 1 || line > INT32_MAX) {
                b.held = true;  // never sent
                b.messages.push_back("line " + std::to_string(clientLine) + " is not a source line");
            }
            wanted.insert(b.line);
            op->breakpoints.push_back(std::move(b));
        }
        for (std::int32_t line : held.lines)
            if (!wanted.count(line)) removed.push_back(line);
    }

    RunOperation(op, [this, removed](Operation& o) {
        // Removals go first, while the operation's current is still SIZE_MAX. A prompt they cause
        // is therefore not charged to a breakpoint being added.
        for (std::int32_t line : removed) {
            com::DispArgs a;
            a.Text(o.file).Long(line);
            if (!FireEvent(editor::DISPID_RemoveBreakpoint, a)) return false;
        }
        for (std::size_t i = 0; i < o.breakpoints.size(); ++i) {
            if (o.breakpoints[i].held) continue;
            // Marks which breakpoint the prompts and the confirmation that follow belong to.
            if (!backend_.Post([this, i] {
                    std::lock_guard lock(m_);
                    if (current_) current_->current = i;
                }))
                return false;
            com::DispArgs a;
            a.Text(o.file).Long(o.breakpoints[i].line);
            if (!FireEvent(editor::DISPID_AddBreakpoint, a)) return false;
        }
        return true;
    });
}

void DapSession::StackTrace(const Request& request) {
    std::lock_guard lock(m_);
    // lastStop_ outlives the halt it describes, so its presence alone does not mean that the
    // target stands; reportedHalt_ tells that.
    if (!reportedHalt_ || !lastStop_) return outbox_.Fail(request, "the target is running");
    Json source = {{"name", lastStop_->file}, {"path", ClientPath(lastStop_->file)}};
    // The stop location is all that is known of the stack, so the answer is always one frame,
    // built without asking KESTRIX.
    Json frame = {{"id", kFrameId},
                  {"name", lastStop_->file + ":" + std::to_string(lastStop_->line)},
                  {"source", source},
                  {"line", ToClientLine(lastStop_->line)},
                  {"column", 1}};
    outbox_.Respond(request, {{"stackFrames", Json::array({frame})}, {"totalFrames", 1}});
}

void DapSession::Evaluate(const Request& request) {
    std::string error;
    const auto expression = StringArgument(request.arguments, "expression", &error);
    if (!expression) return outbox_.Fail(request, error);
    auto op = std::make_shared<Operation>();
    op->request = request;
    op->expression = *expression;
    {
        std::lock_guard lock(m_);
        // Numbered before the question is fired, so a value recorded under this number or a higher
        // one arrived after the question was asked.
        op->askedAt = ++valuesAsked_;
    }
    RunOperation(op, [this, name = *expression](Operation&) {
        com::DispArgs a;
        a.Text(name);
        return FireEvent(editor::DISPID_GetValue, a);
    });
}

// ---- Operations --------------------------------------------------------------------------------

bool DapSession::FireEvent(com::DISPID dispid, com::DispArgs& args) {
    // Only this thread fires events, so a refusal counted meanwhile is this event's. A query is
    // never refused: the lane drops the oldest waiting one instead, which then gets no answer.
    const std::uint64_t dropped = backend_.EventsDropped();
    const bool query = dispid == editor::DISPID_GetValue;
    return editor_.Fire(dispid, args) == com::S_OK && (query || backend_.EventsDropped() == dropped);
}

// Opens the operation, calls fire on the calling thread, and posts the closing task. It does not
// wait for the answer, so op is shared with the posted tasks and lives until the last of them is
// gone.
void DapSession::RunOperation(std::shared_ptr<Operation> op, const std::function<bool(Operation&)>& fire) {
    const bool opened = backend_.Post([this, op] {
        std::lock_guard lock(m_);
        current_ = op;
    });
    if (!opened) return outbox_.Fail(op->request, "the session with KESTRIX has ended");
    const bool fired = fire(*op);
    if (!fired) {
        std::lock_guard lock(m_);
        // Set before the closing task is posted, which must see it. The task is posted after a
        // failed fire too, because it sends the answer and clears current_.
        op->notTaken = true;
    }
    const bool closed = backend_.Post([this, op] { FinishOperation(op); });
    if (!closed) {
        std::lock_guard lock(m_);
        // The opening task may have run already. Without this reset, later events would be put off
        // until the response of an operation that is over.
        if (current_ == op) current_.reset();
        op->done = true;
        changed_.notify_all();
        outbox_.Fail(op->request, "the session with KESTRIX has ended");
    }
}

void DapSession::FinishOperation(const std::shared_ptr<Operation>& op) {
    std::lock_guard lock(m_);
    // Cleared even if the operation was answered early; otherwise Emit would go on filling a
    // deferred list that nobody sends.
    if (current_ == op) current_.reset();
    if (op->done) return;  // answered already, without waiting for it
    const Request& request = op->request;
    if (op->notTaken) {
        outbox_.Fail(request, "the request was dropped: too many requests are waiting for KESTRIX");
    } else if (request.command == "evaluate") {
        // A question asked again while the first still waited was merged into it: the first's
        // answer, given just before, is this one's too.
        const auto last = lastValue_.find(op->expression);
        // Example: "x" is asked as questions 1 and 2 before a value comes. ShowValue stores it
        // with number 2, so question 2 may use it (2 >= 2). Had the value come before question 2,
        // it would carry 1 and be too old.
        if (!op->value && last != lastValue_.end() && last->second.second >= op->askedAt)
            op->value = last->second.first;
        if (op->value)
            outbox_.Respond(request, {{"result", *op->value}, {"variablesReference", 0}});
        else
            outbox_.Fail(request, "the request was dropped: too many requests are waiting for KESTRIX");
    } else if (request.command == "setBreakpoints") {
        FileBreakpoints& held = breakpoints_[Key(op->file)];
        std::set<std::int32_t> wanted;
        for (const Breakpoint& b : op->breakpoints) wanted.insert(b.line);
        // Lines the client dropped leave the set first, so the checks below see only lines that
        // are still wanted.
        for (auto it = held.lines.begin(); it != held.lines.end();)
            it = wanted.count(*it) ? std::next(it) : held.lines.erase(it);
        Json answers = Json::array();
        for (const Breakpoint& b : op->breakpoints) {
            // A line counts when it was confirmed now or is held from before, and any prompt
            // spoils it. When 30 is asked twice, the first entry is confirmed and inserted below,
            // and the second is then verified by the set.
            const bool verified = b.messages.empty() && (b.confirmed || held.lines.count(b.line) > 0);
            if (b.confirmed && b.messages.empty()) held.lines.insert(b.line);
            Json answer = {{"verified", verified},
                           {"line", ToClientLine(b.line)},
                           {"source", {{"name", op->file}, {"path", op->path}}}};
            if (!verified) {
                std::string message;
                for (const std::string& m : b.messages) message += (message.empty() ? "" : "\n") + m;
                answer["message"] = message.empty() ? "KESTRIX did not confirm the breakpoint" : message;
            }
            answers.push_back(std::move(answer));
        }
        outbox_.Respond(request, {{"breakpoints", std::move(answers)}});
    } else if (request.command == "configurationDone" && !op->started) {
        // started is set by ConfirmStart while this operation is current, so its absence here
        // means that no confirmation came before the closing task.
        outbox_.Fail(request, "KESTRIX did not start the target");
    } else if (request.command == "continue") {
        outbox_.Respond(request, {{"allThreadsContinued", true}});
    } else {
        outbox_.Respond(request);
    }
    // current_ is empty by now and m_ still held, so a later event goes straight to the outbox but
    // cannot overtake these.
    for (auto& [event, body] : op->deferred) outbox_.Event(event, std::move(body));
    op->deferred.clear();
    op->done = true;
    changed_.notify_all();
}

// ---- Events to the client ------------------------------------------------------------------------

void DapSession::Emit(const std::string& event, Json body) {
    // The order matters: during an attach there is no response yet that an event could follow, so
    // attachDeferred_ comes before any operation.
    if (attaching_)
        attachDeferred_.emplace_back(event, std::move(body));
    else if (current_)
        current_->deferred.emplace_back(event, std::move(body));
    else
        outbox_.Event(event, std::move(body));
}

void DapSession::OnPrompt(const std::string& text, platform::MessageIcon, platform::MessageButtons buttons) {
    {
        std::lock_guard lock(m_);
        // Only the first Retry/Cancel prompt is kept; it becomes the error text of a failed
        // attach. The text also goes out as output below, as every prompt does.
        if (attaching_ && buttons == platform::MessageButtons::RetryCancel && attachError_.empty()) attachError_ = text;
        if (current_ && current_->request.command == "setBreakpoints" &&
            current_->current < current_->breakpoints.size())
            current_->breakpoints[current_->current].messages.push_back(text);
    }
    outbox_.Output("important", text);
}

void DapSession::OnLogLine(const std::string& line) { outbox_.Output("console", line); }

std::string DapSession::ClientPath(const std::string& file) const {
    const auto it = breakpoints_.find(Key(file));
    if (it != breakpoints_.end() && !it->second.path.empty()) return it->second.path;
    // The path is normalised as text, without looking at the disk: root "/work/app/../lib" and
    // "main.c" give "/work/lib/main.c".
    return (sourceRoot_ / file).lexically_normal().string();
}

std::string DapSession::StopReason(const std::string& file, std::int32_t line) const {
    const auto it = breakpoints_.find(Key(file));
    // Tested first, so a step that ends on a line with a breakpoint is reported as "breakpoint".
    // "entry" is left for a first stop that no step or pause asked for.
    if (it != breakpoints_.end() && it->second.lines.count(line)) return "breakpoint";
    if (!pendingReason_.empty()) return pendingReason_;
    if (!firstStopSeen_) return "entry";
    return "pause";
}

void DapSession::ReportStop(const std::string& file, std::int32_t line) {
    // One stopped event per stop: the follower repeats a location that a step already told.
    if (reportedHalt_ && lastStop_ && lastStop_->file == file && lastStop_->line == line) return;
    // Taken before the assignments below, which change the very state StopReason reads.
    const std::string reason = StopReason(file, line);
    reportedHalt_ = true;
    firstStopSeen_ = true;
    pendingReason_.clear();
    lastStop_ = StopLocation{file, line};
    Emit("stopped", {{"reason", reason}, {"threadId", kThreadId}, {"allThreadsStopped", true}});
}

// ---- What the debug client tells the editor (the session thread) -----------------------------------

void DapSession::Init(const std::string&) {}

void DapSession::DebuggingStarted() {
    std::lock_guard lock(m_);
    reportedHalt_ = false;
}

// Stays quiet when the end was asked for or an attach is still running. lost_ limits the notice to
// one per loss, until ConfirmStart clears it.
void DapSession::DebuggingStopped() {
    std::lock_guard lock(m_);
    reportedHalt_ = false;
    if (stopping_ || attaching_) return;
    if (!lost_) {
        lost_ = true;
        outbox_.Output("important", "pontiva-dap: KESTRIX does not answer; reconnecting while the session goes on");
    }
}

// Can come inside the configurationDone operation, whose answer depends on it, or with no
// operation running, hence the test of current_.
void DapSession::ConfirmStart(const std::string&) {
    std::lock_guard lock(m_);
    if (current_) current_->started = true;
    if (lost_) {
        lost_ = false;
        outbox_.Output("important", "pontiva-dap: KESTRIX answers again");
    }
}

void DapSession::TargetRunning() {
    std::lock_guard lock(m_);
    // Makes a later halt at the same line count as a new stop, and lets StackTrace refuse until
    // then.
    reportedHalt_ = false;
    Emit("continued", {{"threadId", kThreadId}, {"allThreadsContinued", true}});
}

// Nothing is sent here, since a stopped event needs a location; ShowStopLocation or ConfirmStep
// brings it.
void DapSession::TargetHalted() {}

void DapSession::ShowStopLocation(const std::string& file, std::int32_t line) {
    std::lock_guard lock(m_);
    ReportStop(file, line);
}

void DapSession::ConfirmStep(const char*, const std::string& file, std::int32_t line) {
    std::lock_guard lock(m_);
    ReportStop(file, line);
}

void DapSession::ShowValue(const std::string& name, const std::string& value) {
    std::lock_guard lock(m_);
    if (current_ && current_->request.command == "evaluate") current_->value = value;
    // Stored even when no evaluate is current, with the newest question's number, so that an
    // operation closing later can tell whether the value is recent enough.
    lastValue_[name] = {value, valuesAsked_};
}

void DapSession::ConfirmBreakpoint(const char* kind, const std::string&, std::int32_t line, std::int32_t result) {
    std::lock_guard lock(m_);
    // Confirmations of removals are ignored. The kind is compared as text, since comparing two
    // char pointers would compare addresses.
    if (!current_ || current_->request.command != "setBreakpoints" || std::string(kind) != "Add") return;
    // The line must match the breakpoint being set, and the bound rejects SIZE_MAX, the index
    // before the first one.
    if (current_->current < current_->breakpoints.size() && current_->breakpoints[current_->current].line == line)
        current_->breakpoints[current_->current].confirmed = result != 0;
}

}  // namespace dap
