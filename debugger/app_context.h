// What the controller and the layers above it reach of the application and its main frame, as
// small interfaces the application implements (app/) and tests replace.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/atomic_pointer.h"
#include "platform/desktop.h"

class CDebugger;

// The main frame as the lower layers see it: the log sink and the owner of all prompts.
class IMainFrame {
public:
    virtual ~IMainFrame() = default;
    // Numbers, time-stamps and appends one log line. Any thread.
    virtual void AddLogLine(std::string text) = 0;
    // The desktop services whose boxes the frame owns.
    virtual platform::DesktopServices& Desktop() = 0;
    // The frame's debugger controller (m_debugger).
    virtual CDebugger& Debugger() = 0;
    // The controller's link state changed in the middle of an operation (a connection attempt
    // began or failed); the frame may show it before the operation ends. Session thread.
    virtual void LinkStateChanged() {}
};

// The application object's members that the controller uses. One per process (TheApp()).
struct AppContext {
    std::string m_strScript;  // start script (-s), empty by default
    std::string m_strPort;    // KESTRIX port (-ksxp), empty by default
    std::string m_strNode;    // KESTRIX node (-ksxn), empty by default
    // The link's packet length; empty (the window's case) gives 1024. A session started without a
    // window sets it from its settings.
    std::string packetLength_;
    // Read by LogMessage on any thread (the editor bridge logs from its own), set by start-up.
    platform::AtomicPointer<IMainFrame> m_pMainFrame;
};

// The process's application context. A test may install its own with SetTheApp (null restores
// the built-in one).
AppContext& TheApp();
void SetTheApp(AppContext* app);

// Writes a line to the log through the application's main frame; dropped when there is none.
void LogMessage(std::string text);
