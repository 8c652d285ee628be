// What the DAP session needs of the session assembly that the window uses too (controller, debug
// client, session thread, event lane, the follower's timer): start it for one attach, queue work
// behind the editor events already queued, and end it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/desktop.h"

namespace dap {

struct AttachSettings {
    std::string node;          // KESTRIX node; empty: "localhost"
    std::string port;          // KESTRIX port; empty: "20000"
    std::string packetLength;  // the link's packet length; empty: the controller's default
    std::string script;        // the start script; empty: "do start"
};

class SessionBackend {
public:
    using LogLine = std::function<void(const std::string& line)>;
    virtual ~SessionBackend() = default;

    // Builds the session with the editor's object that CoCreateInstance(CLSID_EcDebug) gives, and
    // runs the client's Init("", 0) (connecting to KESTRIX, prompting through `desktop`). Returns
    // Init's result; the follower runs from then on until End, also after a failed Init. Every
    // finished log line goes to `onLogLine`. Blocks. `desktop` must outlive the session.
    virtual int Start(const AttachSettings& settings, platform::DesktopServices& desktop, LogLine onLogLine) = 0;
    // Queues `task` on the session thread behind everything queued so far, editor events included.
    // False when no session runs.
    virtual bool Post(std::function<void()> task) = 0;
    // Editor events the session's bounded lane has dropped so far (it holds a few dozen that wait
    // for KESTRIX). Any thread.
    virtual std::uint64_t EventsDropped() const = 0;
    // Ends the session (StopDebugging first, the editor hears DebuggingStopped), then takes it down.
    // Blocks. Idempotent.
    virtual void End() = 0;
};

// The backend over the one session assembly of the editor layer.
std::unique_ptr<SessionBackend> MakeAssemblyBackend();

}  // namespace dap
