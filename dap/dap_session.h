// DapSession: one DAP client in the editor's place. Each request has one handler (the table in
// dap_session.cpp): it reads its arguments, posts its work to the session thread, where the work
// calls the binding's operations as the window's commands do, and answers in one place (Answer)
// with the events that follow the response. What the binding and the follower tell the editor
// (EditorCalls) becomes events; an event that arises while a request's work runs goes out after
// that request's response. Every message goes through the Outbox's queue: nothing here writes to
// the client, least of all under the session's lock.
//
// Threads: HandleBody on one reader thread; attach runs on a thread of its own, the work on the
// session thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dap/binding_listener.h"
#include "dap/client_desktop.h"
#include "dap/messages.h"
#include "dap/session_backend.h"

namespace dap {

// Requests waiting for KESTRIX (posted, not yet answered): at most this many, of at most this many
// bytes together. Beyond them a request is refused at once, with the bound in its message.
inline constexpr std::size_t kMaxWaitingRequests = 64;
inline constexpr std::size_t kMaxWaitingBytes = 4 * 1024 * 1024;
// The most breakpoints one setBreakpoints may ask for.
inline constexpr std::size_t kMaxBreakpoints = 1000;

class DapSession final : private EditorCalls {
public:
    // `outbox` and `backend` must outlive the session. `workingFolder` is the default sourceRoot.
    DapSession(Outbox& outbox, SessionBackend& backend, std::filesystem::path workingFolder);
    // End().
    ~DapSession() override;
    DapSession(const DapSession&) = delete;
    DapSession& operator=(const DapSession&) = delete;

    // Handles one message body from the client. Never throws. The reader thread only.
    void HandleBody(const std::string& body);
    // True once disconnect has been answered (the client is done).
    bool Finished() const;
    // True once initialize has been answered.
    bool Initialized() const;
    // Ends the session with KESTRIX, if one runs (StopDebugging unless it ran already). Idempotent.
    void End();

private:
    // A response and the events that follow it.
    struct Reply {
        bool success = true;
        std::string message;    // why it failed
        bool showUser = false;  // the user must read the message
        Json body = Json::object();
        Events after;
        bool drop = false;  // answered already: nothing more goes out
        static Reply Failure(std::string message, bool showUser = false) {
            Reply reply;
            reply.success = false;
            reply.message = std::move(message);
            reply.showUser = showUser;
            return reply;
        }
    };
    using Work = std::function<void(CKsxVevazIdezov& client, CDebugger& debugger, Reply& reply)>;
    using Handler = void (DapSession::*)(const Request& request);
    struct Route {
        Handler handler;
        bool needsSession;  // refused with "not attached" before attach
    };
    static const std::map<std::string, Route, std::less<>>& Routes();

    // The one place a request is answered.
    void Answer(const Request& request, Reply reply);
    // Runs `work` on the session thread and answers with its reply. Within the waiting bounds
    // unless `always` (the end of the session).
    void PostWork(const Request& request, Work work, bool always = false);

    void Initialize(const Request& request);
    void Attach(const Request& request);
    void Disconnect(const Request& request);
    void Terminate(const Request& request);
    void ConfigurationDone(const Request& request);
    void Threads(const Request& request);
    void SetBreakpoints(const Request& request);
    void SetExceptionBreakpoints(const Request& request);
    void StackTrace(const Request& request);
    void Scopes(const Request& request);
    void Variables(const Request& request);
    void Evaluate(const Request& request);
    void Continue(const Request& request);
    void Pause(const Request& request);
    void Next(const Request& request);
    void StepIn(const Request& request);
    void StepOut(const Request& request);
    // next, stepIn, stepOut: `operation` is the binding's step.
    void Step(const Request& request, int (CKsxVevazIdezov::*operation)());

    // The work of disconnect and terminate: the session's breakpoints removed, debugging stopped.
    void StopWork(CKsxVevazIdezov& client);
    void RunAttach(Request request, AttachSettings settings);
    void JoinAttach();

    // Sends an event now, or after the running work's response, or after attach. m_ held.
    void Emit(const std::string& event, Json body);
    void OnPrompt(const std::string& text, platform::MessageButtons buttons);
    void ReportStop(const std::string& file, std::int32_t line);               // m_ held
    void ReportRunning();                                                      // m_ held
    std::string StopReason(const std::string& file, std::int32_t line) const;  // m_ held
    std::string ClientPath(const std::string& file) const;                     // m_ held
    std::int64_t ToClientLine(std::int64_t line) const { return line - lineOffset_; }

    // EditorCalls (the session thread)
    void DebuggingStarted() override;
    void DebuggingStopped() override;
    void TargetRunning() override;
    void ShowStopLocation(const std::string& file, std::int32_t line) override;
    void ConfirmStep(const std::string& file, std::int32_t line) override;
    void ShowValue(const std::string& name, const std::string& value) override;
    void ConfirmStart() override;

    Outbox& outbox_;
    SessionBackend& backend_;
    const std::filesystem::path workingFolder_;
    ClientDesktop desktop_;
    BindingListener listener_;
    std::thread attachThread_;

    mutable std::mutex m_;
    std::condition_variable changed_;
    bool initialized_ = false;
    bool attached_ = false;
    bool attaching_ = false;
    bool finished_ = false;
    bool ending_ = false;            // disconnect or terminate: waiting work is answered, not run
    bool stoppedDebugging_ = false;  // StopDebugging ran for this session
    bool started_ = false;           // the start script ran (configurationDone, or the first continue)
    std::string attachError_;        // the first Retry/Cancel prompt of the attach
    Events attachDeferred_;
    std::filesystem::path sourceRoot_;
    std::int64_t lineOffset_ = 0;  // KESTRIX's line minus the client's (1 when it counts from 0)
    // Per file name (lower case): the path the client used and the lines KESTRIX holds.
    struct FileBreakpoints {
        std::string path;
        std::string file;  // the name sent to KESTRIX
        std::set<std::int32_t> lines;
    };
    std::map<std::string, FileBreakpoints> breakpoints_;
    std::size_t waiting_ = 0;                      // requests posted and not yet answered
    std::size_t waitingBytes_ = 0;                 // their bodies' bytes
    Reply* current_ = nullptr;                     // the reply of the work running on the session thread
    std::vector<std::string>* prompts_ = nullptr;  // where the running work collects prompts
    std::optional<std::string> value_;             // the value the running work was told
    bool reportedHalt_ = false;                    // a stopped event went out for the current halt
    bool reportedRunning_ = false;
    bool expectEntry_ = false;   // the next stop nobody asked for is the target's entry
    std::string pendingReason_;  // "step" or "pause" while such a request waits for its stop
    struct StopLocation {
        std::string file;
        std::int32_t line = 0;
    };
    std::optional<StopLocation> lastStop_;
    bool lost_ = false;  // KESTRIX stopped answering; the follower reconnects
};

}  // namespace dap
