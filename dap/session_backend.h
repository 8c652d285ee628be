// What the DAP session needs of the session assembly that the window uses too (controller, debug
// client, session thread, the follower's timer): start it for one attach, run work on its session
// thread with the binding (as the window's commands do), and end it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/desktop.h"

class CKsxVevazIdezov;
class CDebugger;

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
    using Work = std::function<void(CKsxVevazIdezov& client, CDebugger& debugger)>;
    virtual ~SessionBackend() = default;

    // Builds the session; its client finds the editor's object through CoCreateInstance(CLSID_EcDebug),
    // which the caller has registered. Runs the client's Init("", 0) (connecting to KESTRIX,
    // prompting through `desktop`) and returns its result; the follower runs from then on until
    // End, also after a failed Init. Every finished log line goes to `onLogLine`. Blocks.
    // `desktop` must outlive the session.
    virtual int Start(const AttachSettings& settings, platform::DesktopServices& desktop, LogLine onLogLine) = 0;
    // Queues `work` on the session thread behind everything queued so far. False when no session
    // runs.
    virtual bool Post(Work work) = 0;
    // Takes the session down. With `stopDebugging` the client's StopDebugging runs first (the
    // editor hears DebuggingStopped). Blocks. Idempotent.
    virtual void End(bool stopDebugging) = 0;
};

// The backend over the one session assembly of the editor layer.
std::unique_ptr<SessionBackend> MakeAssemblyBackend();

}  // namespace dap
