/*
 * Answers the editor's requests and turns what the KESTRIX binding reports into DAP events.
 * HandleBody looks a request up in Routes; simple ones are answered on the reader thread, while
 * those that need KESTRIX go through PostWork to the session thread. Attaching runs on a thread of
 * its own. The state that the threads share is guarded by m_, which is released before calls into
 * the client, because the listener methods and OnPrompt lock it again. Events raised during an
 * attach or a piece of work are held back and handed over with the reply.
 */
#include "dap/dap_session.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "debugger/debugger.h"
#include "editor/client_binding.h"
#include "link/wire.h"

namespace dap {

namespace {

// The target is shown as one thread with at most one frame, so both ids are constants.
constexpr std::int64_t kThreadId = 1;
constexpr std::int64_t kFrameId = 1;
// How long disconnect waits for KESTRIX to take StopDebugging (a lost reply costs 5 s).
constexpr auto kStopWait = std::chrono::seconds(30);

// The file's name: what follows the last slash or backslash. KESTRIX finds a module by the file's
// name, and POSIX folders mean nothing to it.
std::string FileName(const std::string& path) {
    // "C:\src\Main.c" and "/src/Main.c" both give "Main.c". A path that ends in a slash gives an
    // empty name, which SetBreakpoints refuses.
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The key of breakpoints_: "src/Main.C" and "MAIN.c" both become "main.c", so files of the same
// name in different folders share one entry. The lambda takes unsigned char because std::tolower
// is undefined for negative values.
std::string Key(const std::string& file) {
    std::string key = FileName(file);
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    return key;
}

// Puts a newline between lines and none at the end: {"a", "b"} gives "a\nb", and an empty list
// gives an empty text.
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
    return text;
}

}  // namespace

// The flag beside each handler is needsSession: HandleBody refuses such a request until an attach
// has succeeded. Requests that must work earlier, or during the end, carry false. "launch" shares
// the handler of "attach".
const std::map<std::string, DapSession::Route, std::less<>>& DapSession::Routes() {
    static const std::map<std::string, Route, std::less<>> routes = {
        {"initialize", {&DapSession::Initialize, false}},
        {"attach", {&DapSession::Attach, false}},
        {"launch", {&DapSession::Attach, false}},
        {"disconnect", {&DapSession::Disconnect, false}},
        {"terminate", {&DapSession::Terminate, false}},
        {"setExceptionBreakpoints", {&DapSession::SetExceptionBreakpoints, false}},
        {"configurationDone", {&DapSession::ConfigurationDone, true}},
        {"threads", {&DapSession::Threads, true}},
        {"setBreakpoints", {&DapSession::SetBreakpoints, true}},
        {"stackTrace", {&DapSession::StackTrace, true}},
        {"scopes", {&DapSession::Scopes, true}},
        {"variables", {&DapSession::Variables, true}},
        {"evaluate", {&DapSession::Evaluate, true}},
        {"continue", {&DapSession::Continue, true}},
        {"pause", {&DapSession::Pause, true}},
        {"next", {&DapSession::Next, true}},
        {"stepIn", {&DapSession::StepIn, true}},
        {"stepOut", {&DapSession::StepOut, true}},
    };
    return routes;
}

// The parameter workingFolder has been moved from by the time sourceRoot_ is set, so sourceRoot_
// copies the member; workingFolder_ must therefore be declared before it.
DapSession::DapSession(Outbox& outbox, SessionBackend& backend, std::filesystem::path workingFolder)
    : outbox_(outbox),
      backend_(backend),
      workingFolder_(std::move(workingFolder)),
      desktop_([this](const std::string& text, platform::MessageIcon, platform::MessageButtons buttons) {
          OnPrompt(text, buttons);
      }),
      listener_(*this),
      sourceRoot_(workingFolder_) {}

DapSession::~DapSession() { End(); }

// Can run more than once, for instance explicitly and then from the destructor. stoppedDebugging_
// is read and set under one lock, so the backend is asked to stop debugging only if neither
// StopWork nor an earlier End has claimed that step.
void DapSession::End() {
    JoinAttach();
    bool stopDebugging = false;
    {
        // The StopDebugging of the end is no lost KESTRIX.
        std::lock_guard lock(m_);
        ending_ = true;
        stopDebugging = !stoppedDebugging_;
        stoppedDebugging_ = true;
    }
    backend_.End(stopDebugging);
    std::lock_guard lock(m_);
    attached_ = false;
}

void DapSession::JoinAttach() {
    // A thread cannot join itself, hence the comparison of ids. After a join the thread is no
    // longer joinable, so further calls return at once.
    if (attachThread_.joinable() && attachThread_.get_id() != std::this_thread::get_id()) attachThread_.join();
}

bool DapSession::Finished() const {
    std::lock_guard lock(m_);
    return finished_;
}

bool DapSession::Initialized() const {
    std::lock_guard lock(m_);
    return initialized_;
}

// ---- Requests (the reader thread) ------------------------------------------------------------

void DapSession::HandleBody(const std::string& body) {
    ParsedBody parsed = ParseBody(body);
    if (!parsed.request) {
        // A body that is no valid request but still has a number gets a failed response, so the
        // client does not wait for it; without a number only an output line can tell of the error.
        if (parsed.seq)
            outbox_.Fail(*parsed.seq, parsed.command, parsed.error);
        else
            outbox_.Output("important", "pontiva-dap: " + parsed.error);
        return;
    }
    const Request& request = *parsed.request;
    try {
        const auto route = Routes().find(request.command);
        if (route == Routes().end())
            return Answer(request, Reply::Failure("unknown command '" + request.command + "'"));
        // The lock covers just this check and ends with the block, since the handlers lock m_
        // themselves. The session may end before posted work runs; PostWork deals with that case.
        if (route->second.needsSession) {
            std::lock_guard lock(m_);
            if (!attached_) return Answer(request, Reply::Failure("not attached"));
        }
        (this->*route->second.handler)(request);
    } catch (const std::exception& e) {
        // A text that cannot be converted, or memory running out: this request fails, the session
        // goes on.
        Answer(request, Reply::Failure(std::string("internal error: ") + e.what()));
    }
}

// Sends one reply. The events in reply.after are handed over together with the response, and a
// dropped reply sends nothing, because the request was answered elsewhere. It does not lock m_, so
// it may be called with the lock held.
void DapSession::Answer(const Request& request, Reply reply) {
    if (reply.drop) return;
    if (reply.success)
        outbox_.Respond(request, std::move(reply.body), std::move(reply.after));
    else
        outbox_.Fail(request, reply.message, reply.showUser);
}

// Queues work for the session thread and answers the request when the work is done. `always` is
// for Terminate and Disconnect: they must get through when the limits are reached, and they must
// run although ending_ is already set.
void DapSession::PostWork(const Request& request, Work work, bool always) {
    {
        std::lock_guard lock(m_);
        if (!always && waiting_ >= kMaxWaitingRequests)
            return Answer(request, Reply::Failure("too many requests are waiting for KESTRIX (at most " +
                                                  std::to_string(kMaxWaitingRequests) + ")"));
        // The request that is being worked on counts too, because both counters go down only after
        // its work has finished.
        if (!always && waitingBytes_ + request.size > kMaxWaitingBytes)
            return Answer(request, Reply::Failure("the requests waiting for KESTRIX would exceed " +
                                                  std::to_string(kMaxWaitingBytes) + " bytes"));
        ++waiting_;
        waitingBytes_ += request.size;
    }
    // The work has read its arguments already: only the request's name and number travel with it.
    Request header;
    header.seq = request.seq;
    header.command = request.command;
    header.size = request.size;
    const bool posted = backend_.Post([this, request = std::move(header), always, work = std::move(work)](
                                          CKsxVevazIdezov& client, CDebugger& debugger) {
        Reply reply;
        bool cancelled = false;
        {
            std::lock_guard lock(m_);
            // Work that was queued before a terminate or disconnect is failed here without calling
            // KESTRIX, so the stop behind it gets its turn sooner.
            cancelled = ending_ && !always;
            // From here on Emit adds events to this reply. A stop reported in the middle of a step
            // is thus handed over with the response to the step and not ahead of it.
            current_ = &reply;
        }
        if (cancelled) {
            reply = Reply::Failure("the session is ending");
        } else {
            try {
                work(client, debugger, reply);
            } catch (const std::exception& e) {
                // An exception replaces the whole reply, including events already collected in it,
                // and does not reach the session thread's own loop.
                reply = Reply::Failure(std::string("internal error: ") + e.what());
            }
        }
        {
            std::lock_guard lock(m_);
            // Both pointers lead to local objects and must be cleared before those go away.
            // prompts_ is cleared here as well because work that throws may not get to its own
            // reset.
            current_ = nullptr;
            prompts_ = nullptr;
            --waiting_;
            waitingBytes_ -= request.size;
        }
        Answer(request, std::move(reply));
    });
    // The work will not run, so its share of the counters is given back here instead of in the
    // lambda.
    if (!posted) {
        {
            std::lock_guard lock(m_);
            --waiting_;
            waitingBytes_ -= request.size;
        }
        Answer(request, Reply::Failure("the session with KESTRIX has ended"));
    }
}

void DapSession::Initialize(const Request& request) {
    const auto startAt1 = request.arguments.find("linesStartAt1");
    {
        std::lock_guard lock(m_);
        lineOffset_ = (startAt1 != request.arguments.end() && startAt1->is_boolean() && !startAt1->get<bool>()) ? 1 : 0;
        initialized_ = true;
    }
    Reply reply;
    reply.body = {{"supportsConfigurationDoneRequest", true},
                  {"supportsEvaluateForHovers", true},
                  {"supportsTerminateRequest", true},
                  {"exceptionBreakpointFilters", Json::array()}};
    Answer(request, std::move(reply));
}

// Checks the arguments on the reader thread, resets the state of the session and leaves the
// connecting to RunAttach, which also sends the answer. A request refused before the reset leaves
// the session as it was.
void DapSession::Attach(const Request& request) {
    {
        std::lock_guard lock(m_);
        if (attached_ || attaching_) return Answer(request, Reply::Failure("already attached"));
    }
    const Json& args = request.arguments;
    std::string error;
    const auto node = StringArgument(args, "node", &error, std::string("localhost"));
    std::optional<std::int64_t> port;
    const auto portArg = args.find("port");
    if (portArg != args.end() && portArg->is_string()) {
        // A port written as text in a launch configuration.
        const std::string& text = portArg->get_ref<const std::string&>();
        // At most five digits keep std::stoll from overflowing. "99999" passes here and is refused
        // by the range check below, as is "0".
        if (!text.empty() && text.size() <= 5 &&
            std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
            port = std::stoll(text);
        else
            error = "argument \"port\" is not a port number";
    } else {
        port = IntegerArgument(args, "port", &error, 20000);
    }
    const auto packetLength = IntegerArgument(args, "packlen", &error, 0);
    const auto script = StringArgument(args, "script", &error, std::string());
    const auto sourceRoot = StringArgument(args, "sourceRoot", &error, std::string());
    if (!error.empty() || !node || !port || !packetLength || !script || !sourceRoot)
        return Answer(request, Reply::Failure(error.empty() ? "bad arguments" : error));
    if (*port < 1 || *port > 65535) return Answer(request, Reply::Failure("argument \"port\" is not a port number"));
    if (*packetLength != 0 && (*packetLength < wire::kMinPacketLength || *packetLength > wire::kMaxPacketLength))
        return Answer(request,
                      Reply::Failure("argument \"packlen\" must lie between " + std::to_string(wire::kMinPacketLength) +
                                     " and " + std::to_string(wire::kMaxPacketLength)));
    if (node->empty()) return Answer(request, Reply::Failure("argument \"node\" is empty"));
    AttachSettings settings;
    settings.node = *node;
    settings.port = std::to_string(*port);
    // 0, which is also the default, is passed on as an empty text; other values have been checked
    // against the limits of the wire.
    settings.packetLength = *packetLength ? std::to_string(*packetLength) : std::string();
    settings.script = *script;

    // Assigning to a std::thread that is still joinable would terminate the process, so the old
    // thread is joined first. The lock must not be held here, since RunAttach needs it to finish.
    JoinAttach();  // a failed attach before this one
    {
        std::lock_guard lock(m_);
        // A terminate of an attached session leaves ending_ set, so a later attach on the same
        // object is refused here.
        if (finished_ || ending_) return Answer(request, Reply::Failure("the session is ending"));
        // A relative sourceRoot is taken from the working folder, while an absolute one replaces
        // it: "/work" with "src" gives "/work/src", with "/opt/app" it gives "/opt/app".
        sourceRoot_ = sourceRoot->empty() ? workingFolder_ : workingFolder_ / *sourceRoot;
        // Set before the thread starts: it blocks a second attach and makes Emit keep events in
        // attachDeferred_ until the outcome is known.
        attaching_ = true;
        attachError_.clear();
        attachDeferred_.clear();
        reportedHalt_ = false;
        reportedRunning_ = false;
        expectEntry_ = true;
        started_ = false;
        stoppedDebugging_ = false;
        pendingReason_.clear();
        lastStop_.reset();
        lost_ = false;
    }
    // Connecting may take many seconds: the reader goes on meanwhile (a disconnect waits for it).
    attachThread_ = std::thread([this, request, settings] { RunAttach(request, settings); });
}

// Takes its arguments by value, because it outlives the Attach call that started it. Only a result
// of 1 from Start counts as success.
void DapSession::RunAttach(Request request, AttachSettings settings) {
    int result = 0;
    {
        BindingListener::Registration registration(listener_);  // the client creates our object in Start
        result =
            backend_.Start(settings, desktop_, [this](const std::string& line) { outbox_.Output("console", line); });
    }
    if (result == 1) {
        // The lock is held until the reply is handed over. Emit is called with m_ held, so no
        // other thread can slip an event in: the response comes with "initialized" first, then the
        // deferred events, and later ones follow.
        std::lock_guard lock(m_);
        attaching_ = false;
        attached_ = true;
        Reply reply;
        reply.after.emplace_back("initialized", Json::object());
        for (auto& event : attachDeferred_) reply.after.push_back(std::move(event));
        attachDeferred_.clear();
        Answer(request, std::move(reply));
        changed_.notify_all();
        return;
    }
    std::string text;
    {
        std::lock_guard lock(m_);
        // The text of the first Retry/Cancel prompt, kept by OnPrompt, says more than the general
        // message and is preferred.
        text = attachError_.empty() ? "Connection to KESTRIX failed!" : attachError_;
        attachDeferred_.clear();
        stoppedDebugging_ = true;  // nothing was started; the failed session is only taken down
    }
    // attaching_ stays set while the backend is taken down, so a new attach is refused until this
    // is over.
    backend_.End(false);
    {
        std::lock_guard lock(m_);
        attaching_ = false;
        changed_.notify_all();
    }
    Answer(request, Reply::Failure(text, true));
}

// The common end of Terminate and Disconnect, run on the session thread. Whichever comes first
// does the work; the other finds stoppedDebugging_ set and returns.
void DapSession::StopWork(CKsxVevazIdezov& client) {
    std::map<std::string, FileBreakpoints> held;
    {
        std::lock_guard lock(m_);
        // Swapping empties the shared map under the lock and leaves a private copy, so the calls
        // to KESTRIX below can run without it.
        held.swap(breakpoints_);
        if (stoppedDebugging_) return;
        // Set before StopDebugging is called, so that DebuggingStopped takes the stop as intended
        // and does not report a lost KESTRIX.
        stoppedDebugging_ = true;
    }
    // The next session on this KESTRIX must not stop at breakpoints no client shows.
    for (const auto& [key, file] : held)
        for (std::int32_t line : file.lines) client.RemoveBreakpoint(file.file, line);
    client.StopDebugging();
}

void DapSession::Terminate(const Request& request) {
    // An attach in progress is waited for, so `attached` below is its final outcome.
    JoinAttach();
    bool attached = false;
    {
        std::lock_guard lock(m_);
        attached = attached_;
        // Makes queued work fail early. Without a session the flag stays clear, and the client may
        // still attach after this request.
        ending_ = attached;
    }
    if (!attached) {
        Reply reply;
        reply.after.emplace_back("terminated", Json::object());
        return Answer(request, std::move(reply));
    }
    PostWork(
        request,
        [this](CKsxVevazIdezov& client, CDebugger&, Reply& reply) {
            // attached_ is cleared only after the stop, and the "terminated" event is handed over
            // with the response.
            StopWork(client);
            std::lock_guard lock(m_);
            attached_ = false;
            reply.after.emplace_back("terminated", Json::object());
        },
        true);
}

// No terminated event follows: the client ends the session itself, and some clients kill the
// adapter's process the moment they hear one.
void DapSession::Disconnect(const Request& request) {
    JoinAttach();
    bool attached = false;
    {
        std::lock_guard lock(m_);
        attached = attached_;
        ending_ = true;
    }
    if (attached) {
        struct Progress {
            bool done = false;
            bool abandoned = false;  // answered already, without waiting for the work
        };
        // Shared ownership, because the work may still run after this function has given up
        // waiting and returned.
        auto progress = std::make_shared<Progress>();
        PostWork(
            request,
            [this, progress](CKsxVevazIdezov& client, CDebugger&, Reply& reply) {
                StopWork(client);
                std::lock_guard lock(m_);
                attached_ = false;
                // `abandoned` and `done` are touched only under m_, so the work can tell whether
                // the client has been answered already, and then drops its own reply.
                reply.drop = progress->abandoned;
                progress->done = true;
                changed_.notify_all();
            },
            true);
        std::unique_lock lock(m_);
        // Waiting releases m_, which the work needs to finish. The predicate covers work that was
        // done before the wait began as well as wake-ups meant for others.
        if (!changed_.wait_for(lock, kStopWait, [&] { return progress->done; })) {
            progress->abandoned = true;
            // KESTRIX holds the session thread: the client is answered now, End takes the session
            // down.
            lock.unlock();
            Answer(request, Reply());
        }
    } else {
        Answer(request, Reply());
    }
    std::lock_guard lock(m_);
    // Set as the last step; Finished() reports it to the owner of the session.
    finished_ = true;
    attached_ = false;
}

void DapSession::ConfigurationDone(const Request& request) {
    PostWork(request, [this](CKsxVevazIdezov& client, CDebugger& debugger, Reply& reply) {
        {
            std::lock_guard lock(m_);
            // The first stop after the start is to be reported as "entry", unless a breakpoint
            // lies on that line.
            expectEntry_ = true;
            pendingReason_.clear();
        }
        if (!client.StartDebugging()) {
            reply = Reply::Failure("KESTRIX did not start the target", true);
            return;
        }
        std::lock_guard lock(m_);
        // Tells Continue to use Restart from now on. If the start failed the flag stays clear, and
        // the next continue tries StartDebugging again.
        started_ = true;
        if (debugger.m_nState == Running) ReportRunning();
    });
}

void DapSession::Threads(const Request& request) {
    // Answered on the reader thread without asking KESTRIX, so it does not wait for work in the
    // queue.
    Reply reply;
    reply.body = {{"threads", {{{"id", kThreadId}, {"name", "target"}}}}};
    Answer(request, std::move(reply));
}

void DapSession::SetExceptionBreakpoints(const Request& request) {
    // No filters are offered: KESTRIX knows no exceptions.
    Reply reply;
    reply.body = {{"breakpoints", Json::array()}};
    Answer(request, std::move(reply));
}

void DapSession::Scopes(const Request& request) {
    Reply reply;
    // A frame has no scopes, so there are no variables to list; single values are read through
    // Evaluate.
    reply.body = {{"scopes", Json::array()}};
    Answer(request, std::move(reply));
}

void DapSession::Variables(const Request& request) {
    Reply reply;
    reply.body = {{"variables", Json::array()}};
    Answer(request, std::move(reply));
}

// Brings the breakpoints of one file in line with the client's list, which replaces the earlier
// one. The first half checks and copies the arguments on the reader thread; the posted half
// compares them with what KESTRIX holds and sends only the differences.
void DapSession::SetBreakpoints(const Request& request) {
    // Every argument is checked before anything goes to KESTRIX: the request is done whole or not
    // at all.
    const Json& args = request.arguments;
    const auto source = args.find("source");
    if (source == args.end() || !source->is_object())
        return Answer(request, Reply::Failure("missing argument \"source\""));
    std::string error;
    auto path = StringArgument(*source, "path", &error, std::string());
    const auto name = StringArgument(*source, "name", &error, std::string());
    if (!path || !name) return Answer(request, Reply::Failure(error));
    // The name stands in for a missing path, for example with a source that has no file on the
    // client's disk.
    if (path->empty()) path = name;
    if (path->empty()) return Answer(request, Reply::Failure("missing argument \"source.path\""));
    const std::string file = FileName(*path);
    if (file.empty()) return Answer(request, Reply::Failure("argument \"source.path\" names no file"));

    std::int64_t offset = 0;
    {
        std::lock_guard lock(m_);
        offset = lineOffset_;
    }
    // The lowest line the client may send: 1 when it counts from 1, 0 when it counts from 0.
    const std::int64_t leastLine = 1 - offset;
    std::vector<std::int64_t> clientLines;
    const auto breakpoints = args.find("breakpoints");
    const auto oldLines = args.find("lines");
    const Json* list = nullptr;
    bool bareLines = false;  // the older form: "lines", an array of numbers
    if (breakpoints != args.end() && !breakpoints->is_null()) {
        if (!breakpoints->is_array())
            return Answer(request, Reply::Failure("argument \"breakpoints\" is not an array"));
        list = &*breakpoints;
    } else if (oldLines != args.end() && !oldLines->is_null()) {
        if (!oldLines->is_array()) return Answer(request, Reply::Failure("argument \"lines\" is not an array"));
        list = &*oldLines;
        bareLines = true;
    }
    // Without a list, or with an empty one, clientLines stays empty and the work removes the
    // file's breakpoints.
    if (list) {
        if (list->size() > kMaxBreakpoints)
            return Answer(request, Reply::Failure("too many breakpoints in one file (at most " +
                                                  std::to_string(kMaxBreakpoints) + ")"));
        for (const Json& entry : *list) {
            std::optional<std::int64_t> line;
            if (bareLines) {
                // Wrapped in an object so that bare numbers go through the same check as the newer
                // form.
                const Json wrapped = {{"line", entry}};
                line = IntegerArgument(wrapped, "line", &error, std::nullopt, leastLine, INT32_MAX - offset);
            } else {
                if (!entry.is_object()) return Answer(request, Reply::Failure("a breakpoint is not an object"));
                // The upper limit leaves room for the offset: with offset 1 the largest line is
                // 2147483646, which becomes 2147483647 and still fits 32 bits.
                line = IntegerArgument(entry, "line", &error, std::nullopt, leastLine, INT32_MAX - offset);
            }
            if (!line) return Answer(request, Reply::Failure(error));
            clientLines.push_back(*line);
        }
    }

    PostWork(request, [this, file, path = *path, clientLines, offset](CKsxVevazIdezov& client, CDebugger&,
                                                                      Reply& reply) {
        std::set<std::int32_t> wanted;
        for (std::int64_t clientLine : clientLines) wanted.insert(static_cast<std::int32_t>(clientLine + offset));
        std::set<std::int32_t> held;
        {
            std::lock_guard lock(m_);
            FileBreakpoints& entry = breakpoints_[Key(file)];
            // Remembered so that ClientPath can give the client its own path back when the target
            // stops in this file.
            entry.path = path;
            entry.file = file;
            held = entry.lines;
        }
        std::set<std::int32_t> kept;
        // With {10, 20} held and {10, 30} wanted, 10 stays untouched, 20 is removed and 30 is left
        // for the loop below.
        for (std::int32_t line : held) {
            if (wanted.count(line)) {
                kept.insert(line);
            } else if (!client.RemoveBreakpoint(file, line)) {
                kept.insert(line);  // KESTRIX still holds it
            }
        }
        // Each line once, with its outcome and what KESTRIX said while it was set.
        std::map<std::int32_t, std::vector<std::string>> outcome;
        std::set<std::int32_t> verified;
        for (std::int32_t line : wanted) {
            if (kept.count(line)) {
                verified.insert(line);
                continue;
            }
            std::vector<std::string> messages;
            {
                std::lock_guard lock(m_);
                // While this is set, OnPrompt also copies its texts into `messages`. The lock must
                // be free during AddBreakpoint, because OnPrompt takes it.
                prompts_ = &messages;
            }
            const int result = client.AddBreakpoint(file, line);
            {
                std::lock_guard lock(m_);
                prompts_ = nullptr;
            }
            // A breakpoint counts as verified only if it was set without a message; otherwise the
            // message becomes the explanation in the answer.
            if (result && messages.empty()) {
                verified.insert(line);
                kept.insert(line);
            } else {
                if (result) kept.insert(line);  // set, but with a message: KESTRIX holds it all the same
                outcome[line] = messages.empty() ? std::vector<std::string>{"KESTRIX did not confirm the breakpoint"}
                                                 : std::move(messages);
            }
        }
        // One answer for each requested breakpoint, in the client's order and with its own line
        // number, because the client matches answers to requests by position.
        Json answers = Json::array();
        for (std::int64_t clientLine : clientLines) {
            const auto line = static_cast<std::int32_t>(clientLine + offset);
            const bool ok = verified.count(line) > 0;
            Json answer = {{"verified", ok}, {"line", clientLine}, {"source", {{"name", file}, {"path", path}}}};
            if (!ok) answer["message"] = Joined(outcome[line]);
            answers.push_back(std::move(answer));
        }
        std::lock_guard lock(m_);
        FileBreakpoints& entry = breakpoints_[Key(file)];
        // Records what KESTRIX holds now, including lines it refused to remove; StopWork removes
        // breakpoints from this record. An entry without lines is erased together with its
        // remembered path.
        entry.lines = std::move(kept);
        if (entry.lines.empty()) breakpoints_.erase(Key(file));
        reply.body = {{"breakpoints", std::move(answers)}};
    });
}

// Builds the single frame from the last reported stop, without asking KESTRIX. lastStop_ outlives
// the stop it describes, so reportedHalt_ decides whether it still holds.
void DapSession::StackTrace(const Request& request) {
    std::lock_guard lock(m_);
    if (!reportedHalt_ || !lastStop_) return Answer(request, Reply::Failure("the target is running"));
    Json source = {{"name", lastStop_->file}, {"path", ClientPath(lastStop_->file)}};
    Json frame = {{"id", kFrameId},
                  {"name", lastStop_->file + ":" + std::to_string(lastStop_->line)},
                  {"source", source},
                  {"line", ToClientLine(lastStop_->line)},
                  {"column", 1}};
    Reply reply;
    reply.body = {{"stackFrames", Json::array({frame})}, {"totalFrames", 1}};
    Answer(request, std::move(reply));
}

void DapSession::Evaluate(const Request& request) {
    std::string error;
    const auto expression = StringArgument(request.arguments, "expression", &error);
    if (!expression) return Answer(request, Reply::Failure(error));
    if (expression->empty()) return Answer(request, Reply::Failure("argument \"expression\" is empty"));
    PostWork(request, [this, name = *expression](CKsxVevazIdezov& client, CDebugger& debugger, Reply& reply) {
        {
            std::lock_guard lock(m_);
            // GetValue delivers its text through ShowValue, which fills value_. Clearing it first
            // keeps an older value from being taken for this answer.
            value_.reset();
        }
        const int result = client.GetValue(name);
        std::lock_guard lock(m_);
        // Success without a delivered value is a failure too, as there would be nothing to show.
        if (!result || !value_) {
            reply = Reply::Failure("KESTRIX gave no value for '" + name + "'");
        } else if (debugger.valueMessageType_ == wire::kMessageTypeError) {
            reply = Reply::Failure(*value_);  // KESTRIX's own words, e.g. the name is unknown
        } else {
            // A reference of 0 tells the client that the value has no children to expand.
            reply.body = {{"result", *value_}, {"variablesReference", 0}};
        }
        value_.reset();
    });
}

void DapSession::Continue(const Request& request) {
    PostWork(request, [this](CKsxVevazIdezov& client, CDebugger& debugger, Reply& reply) {
        bool started = false;
        {
            std::lock_guard lock(m_);
            started = started_;
            // The reason of an earlier pause or step must not label the stop that follows this
            // run.
            pendingReason_.clear();
        }
        // A client that never sent configurationDone (Kate) starts the target with its first
        // continue: the start script runs then.
        int result = 0;
        if (!started) {
            {
                std::lock_guard lock(m_);
                expectEntry_ = true;
            }
            result = client.StartDebugging();
            std::lock_guard lock(m_);
            // Only a successful start counts, so after a failure the next continue starts the
            // target again instead of calling Restart.
            started_ = result != 0;
            if (result && debugger.m_nState == Running) ReportRunning();
        } else {
            result = client.Restart();
        }
        if (!result) {
            reply = Reply::Failure("KESTRIX did not let the target run");
            return;
        }
        reply.body = {{"allThreadsContinued", true}};
    });
}

void DapSession::Pause(const Request& request) {
    PostWork(request, [this](CKsxVevazIdezov& client, CDebugger& debugger, Reply& reply) {
        {
            // The stop that follows is a new one, even at the same line.
            std::lock_guard lock(m_);
            pendingReason_ = "pause";
            reportedHalt_ = false;
        }
        if (!client.Break()) {
            std::lock_guard lock(m_);
            // The stop did not come, so its reason must not be given to a later one.
            pendingReason_.clear();
            reply = Reply::Failure("KESTRIX did not halt the target");
            return;
        }
        // The binding tells no location for a break: the stop is reported from what was found.
        std::lock_guard lock(m_);
        // If the listener has already reported this location, ReportStop recognises it and sends
        // no second event.
        if (debugger.m_nState == Stopped) ReportStop(debugger.m_strSourceFile, debugger.m_nLine);
    });
}

// The three step requests differ only in the client method called. The stop itself is reported
// through the listener, by ConfirmStep or ShowStopLocation, not from the result of the call.
void DapSession::Step(const Request& request, int (CKsxVevazIdezov::*operation)()) {
    PostWork(request, [this, operation](CKsxVevazIdezov& client, CDebugger&, Reply& reply) {
        {
            std::lock_guard lock(m_);
            pendingReason_ = "step";
            // Lets a step that ends on the same line, as in a loop of one line, be reported as a
            // new stop.
            reportedHalt_ = false;
        }
        if (!(client.*operation)()) {
            std::lock_guard lock(m_);
            pendingReason_.clear();
            reply = Reply::Failure("KESTRIX did not step the target");
        }
    });
}

void DapSession::Next(const Request& request) { Step(request, &CKsxVevazIdezov::StepOver); }
void DapSession::StepIn(const Request& request) { Step(request, &CKsxVevazIdezov::StepInto); }
void DapSession::StepOut(const Request& request) { Step(request, &CKsxVevazIdezov::StepOut); }

// ---- Events to the client ------------------------------------------------------------------------

void DapSession::Emit(const std::string& event, Json body) {
    // Called with m_ held. An attach in progress takes precedence over the reply of running work;
    // only when there is neither does an event go straight to the outbox.
    if (attaching_)
        attachDeferred_.emplace_back(event, std::move(body));
    else if (current_)
        current_->after.emplace_back(event, std::move(body));
    else
        outbox_.Event(event, std::move(body));
}

void DapSession::OnPrompt(const std::string& text, platform::MessageButtons buttons) {
    {
        std::lock_guard lock(m_);
        // Only the first Retry/Cancel prompt of an attach is kept, for RunAttach to use as the
        // error text.
        if (attaching_ && buttons == platform::MessageButtons::RetryCancel && attachError_.empty()) attachError_ = text;
        if (prompts_) prompts_->push_back(text);
    }
    outbox_.Output("important", text);
}

std::string DapSession::ClientPath(const std::string& file) const {
    // Called with m_ held. The path the client gave with its breakpoints comes first, so the
    // editor recognises its open file; otherwise the path is built from the source root, for
    // example "/work/./src" and "main.c" give "/work/src/main.c".
    const auto it = breakpoints_.find(Key(file));
    if (it != breakpoints_.end() && !it->second.path.empty()) return it->second.path;
    return (sourceRoot_ / file).lexically_normal().string();
}

std::string DapSession::StopReason(const std::string& file, std::int32_t line) const {
    // The order decides: a step that ends on a line with a breakpoint is reported as "breakpoint",
    // not "step". "pause" is also what remains when nothing explains the stop.
    const auto it = breakpoints_.find(Key(file));
    if (it != breakpoints_.end() && it->second.lines.count(line)) return "breakpoint";
    if (!pendingReason_.empty()) return pendingReason_;
    if (expectEntry_) return "entry";
    return "pause";
}

void DapSession::ReportStop(const std::string& file, std::int32_t line) {
    // One stopped event per stop: the follower repeats a location that a step already told.
    if (reportedHalt_ && lastStop_ && lastStop_->file == file && lastStop_->line == line) return;
    // Must be worked out before the resets below, because StopReason reads pendingReason_ and
    // expectEntry_.
    const std::string reason = StopReason(file, line);
    reportedHalt_ = true;
    reportedRunning_ = false;
    expectEntry_ = false;
    pendingReason_.clear();
    lastStop_ = StopLocation{file, line};
    Emit("stopped", {{"reason", reason}, {"threadId", kThreadId}, {"allThreadsStopped", true}});
}

// Called with m_ held. The halt is forgotten each time, so the next stop is reported even at the
// old location, but the event goes out only once until a stop is reported.
void DapSession::ReportRunning() {
    reportedHalt_ = false;
    if (reportedRunning_) return;
    reportedRunning_ = true;
    Emit("continued", {{"threadId", kThreadId}, {"allThreadsContinued", true}});
}

// ---- What the binding tells the editor (the session thread) ----------------------------------------

void DapSession::DebuggingStarted() {
    // Clears both flags, so the first state reported after a start reaches the client whatever was
    // reported before.
    std::lock_guard lock(m_);
    reportedHalt_ = false;
    reportedRunning_ = false;
}

void DapSession::DebuggingStopped() {
    std::lock_guard lock(m_);
    reportedHalt_ = false;
    reportedRunning_ = false;
    // A stop that was asked for, or one during an attach, is no lost connection and gives no
    // message.
    if (stoppedDebugging_ || ending_ || attaching_) return;
    // The message appears once per loss; ConfirmStart clears the flag when KESTRIX answers again.
    if (!lost_) {
        lost_ = true;
        outbox_.Output("important", "pontiva-dap: KESTRIX does not answer; reconnecting while the session goes on");
    }
}

void DapSession::ConfirmStart() {
    std::lock_guard lock(m_);
    if (lost_) {
        lost_ = false;
        outbox_.Output("important", "pontiva-dap: KESTRIX answers again");
    }
}

void DapSession::TargetRunning() {
    std::lock_guard lock(m_);
    ReportRunning();
}

// May tell the same stop as ConfirmStep; ReportStop filters out the repeat, so the order of the
// two does not matter.
void DapSession::ShowStopLocation(const std::string& file, std::int32_t line) {
    std::lock_guard lock(m_);
    ReportStop(file, line);
}

void DapSession::ConfirmStep(const std::string& file, std::int32_t line) {
    std::lock_guard lock(m_);
    ReportStop(file, line);
}

// The name is ignored: Evaluate asks for one value at a time on the session thread and picks up
// value_ right after its call.
void DapSession::ShowValue(const std::string&, const std::string& value) {
    std::lock_guard lock(m_);
    value_ = value;
}

}  // namespace dap
