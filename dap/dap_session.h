// DapSession: one DAP client in the editor's place. It answers the client's requests, fires the
// editor's events (_IEcDebugEvents) at the debug client for those that need KESTRIX, and turns
// what the debug client and the follower tell the editor (IEcDebug) into responses and events.
//
// A request that needs KESTRIX runs as an operation on the session thread: a marker task opens it,
// the editor events follow through the event lane, and a closing task answers the request with
// what the binding told the editor meanwhile. Events that arise inside an operation are sent after
// its response. Requests are read on one thread (HandleBody); the rest runs on the session thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dap/client_desktop.h"
#include "dap/inproc_editor.h"
#include "dap/messages.h"
#include "dap/session_backend.h"

namespace dap {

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
    // True once disconnect or terminate has been answered (the client is done).
    bool Finished() const;
    // Ends the session with KESTRIX, if one runs. Idempotent.
    void End();

private:
    struct Breakpoint {
        std::int32_t line = 0;  // KESTRIX's line
        bool held = false;      // KESTRIX already holds it: not sent again
        bool confirmed = false;
        std::vector<std::string> messages;  // prompts while it was set
    };
    struct Operation {
        Request request;
        std::string file;  // setBreakpoints: the file's name, as sent to KESTRIX
        std::string path;  // setBreakpoints: the path the client used
        std::vector<Breakpoint> breakpoints;
        std::size_t current = SIZE_MAX;  // the breakpoint being set; none while removing
        std::optional<std::string> value;
        std::string expression;                              // evaluate: what was asked
        std::uint64_t askedAt = 0;                           // evaluate: its number among the questions asked
        std::vector<std::pair<std::string, Json>> deferred;  // events to send after the response
        bool started = false;                                // configurationDone: the binding confirmed the start
        bool notTaken = false;                               // an event did not reach the debug client
        bool done = false;
    };
    struct StopLocation {
        std::string file;
        std::int32_t line = 0;
    };

    void Handle(const Request& request);
    void Initialize(const Request& request);
    void Attach(const Request& request);
    void Disconnect(const Request& request);
    void SetBreakpoints(const Request& request);
    void StackTrace(const Request& request);
    void Evaluate(const Request& request);
    // Runs `fire` (which fires events) as an operation; the response is sent when it has run.
    void RunOperation(std::shared_ptr<Operation> op, const std::function<bool(Operation&)>& fire);
    void FinishOperation(const std::shared_ptr<Operation>& op);
    bool FireEvent(com::DISPID dispid, com::DispArgs& args);

    // Sends an event now, or after the running operation's response, or after attach. m_ held.
    void Emit(const std::string& event, Json body);
    void OnPrompt(const std::string& text, platform::MessageIcon icon, platform::MessageButtons buttons);
    void OnLogLine(const std::string& line);
    void ReportStop(const std::string& file, std::int32_t line);               // m_ held
    std::string StopReason(const std::string& file, std::int32_t line) const;  // m_ held
    std::string ClientPath(const std::string& file) const;                     // m_ held
    std::int64_t ToClientLine(std::int64_t line) const { return line - lineOffset_; }
    std::int64_t FromClientLine(std::int64_t line) const { return line + lineOffset_; }

    // EditorCalls (the session thread)
    void Init(const std::string& module) override;
    void DebuggingStarted() override;
    void DebuggingStopped() override;
    void TargetRunning() override;
    void TargetHalted() override;
    void ShowStopLocation(const std::string& file, std::int32_t line) override;
    void ConfirmStep(const char* kind, const std::string& file, std::int32_t line) override;
    void ConfirmExit() override {}
    void ShowValue(const std::string& name, const std::string& value) override;
    void ConfirmBreakpoint(const char* kind, const std::string& file, std::int32_t line, std::int32_t result) override;
    void ConfirmStart(const std::string& message) override;
    void ShowSelection(const std::string&, std::int32_t, std::int32_t) override {}
    void ConfirmRequest(const char*, const std::string&, std::int32_t) override {}

    Outbox& outbox_;
    SessionBackend& backend_;
    const std::filesystem::path workingFolder_;
    ClientDesktop desktop_;
    InprocEditor editor_;

    mutable std::mutex m_;
    std::condition_variable changed_;
    bool attached_ = false;
    bool attaching_ = false;
    bool finished_ = false;
    std::string attachError_;  // the first Retry/Cancel prompt of the attach
    std::vector<std::pair<std::string, Json>> attachDeferred_;
    std::filesystem::path sourceRoot_;
    std::int64_t lineOffset_ = 0;  // KESTRIX's line minus the client's (1 when it counts from 0)
    // Per file name (lower case): the path the client used and the lines KESTRIX holds.
    struct FileBreakpoints {
        std::string path;
        std::set<std::int32_t> lines;
    };
    std::map<std::string, FileBreakpoints> breakpoints_;
    std::shared_ptr<Operation> current_;  // the operation running on the session thread
    bool stopping_ = false;               // disconnect's StopDebugging is on its way
    bool reportedHalt_ = false;           // a stopped event went out for the current halt
    bool firstStopSeen_ = false;
    std::string pendingReason_;  // "step" or "pause" while such a request waits for its stop
    std::optional<StopLocation> lastStop_;
    bool lost_ = false;  // KESTRIX stopped answering; the follower reconnects
    // The last value KESTRIX gave for each name, and the number of the question then newest.
    std::map<std::string, std::pair<std::string, std::uint64_t>> lastValue_;
    std::uint64_t valuesAsked_ = 0;
};

}  // namespace dap
