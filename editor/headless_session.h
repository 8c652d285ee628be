// HeadlessSession: the whole session of the application without a window. It assembles what the
// application's main frame and start-up assemble — a main frame (HeadlessMainFrame: the log in
// memory), the debugger controller, the debug client (CKsxVevazIdezov, which creates the editor's
// object and subscribes to its events), the session thread, and a timer that posts the state
// follower's tick — and drives them in the application's order. Tests, the D-Bus bridge's tests,
// tools and the soak run use it.
//
// Typical use:
//
//     platform::ScriptedDesktop desktop;             // answers the prompts
//     editor::HeadlessSettings settings;
//     settings.port = "20417";                       // the simulator's port
//     settings.desktop = &desktop;
//     editor::HeadlessSession session(settings);
//     session.Start();                               // Init("", 0) has run when this returns
//     ... the editor fires events, the timer follows the target ...
//     session.Call([](CKsxVevazIdezov& c) { return c.Break(); });
//     session.Shutdown();                            // StopDebugging, then everything ends
//
// The editor's server class (CLSID_EcDebug) must be creatable before Start: register an in-process
// factory or a local-server resolver first.
//
// One HeadlessSession at a time per process: it sets the members of TheApp() (m_pMainFrame,
// m_pClient, m_strNode, m_strPort, m_strScript, m_bForceReport) and, by default, installs a fresh
// remote-call state (ksx::KsxContext) for its lifetime. The follower's statics are process-wide and
// are not reset (see ResetPollTimerForTest).
//
// Threads: Start, Shutdown and the destructor must be called from one controlling thread, never
// from the session thread or from a callback of the session. Everything else may be called from
// any thread, but not while Start or Shutdown is running.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "debugger/app_context.h"
#include "debugger/debugger.h"
#include "editor/client_binding.h"
#include "editor/session_thread.h"
#include "link/ksx.h"

namespace platform {
class ScriptedDesktop;
}

namespace editor {

// Formats one log line: "(%d) " with the number, the local time by "%d.%m.%y %H:%M:%S   "
// ("Invalid DateTime" when the time cannot be formed), then the text unchanged.
std::string FormatLogLine(int number, std::chrono::system_clock::time_point when, const std::string& text);

// The main frame of a headless run: the log (numbered from 1, time-stamped, kept in memory), the
// desktop services that own the prompts, and the controller. Thread-safe.
class HeadlessMainFrame : public IMainFrame {
public:
    // Receives each finished line, in numbering order, on the thread that wrote it. It must not
    // write to the log itself.
    using LineCallback = std::function<void(const std::string& line)>;

    // `desktop` and `debugger` must outlive the frame.
    HeadlessMainFrame(platform::DesktopServices& desktop, CDebugger& debugger, LineCallback onLine = {});

    void AddLogLine(std::string text) override;
    platform::DesktopServices& Desktop() override { return desktop_; }
    CDebugger& Debugger() override { return debugger_; }

    // The lines so far, oldest first (each with its number and time).
    std::vector<std::string> Lines() const;
    std::size_t LineCount() const;
    // The lines' texts without the number and time prefix.
    std::vector<std::string> Texts() const;
    // Waits until some line's text (without prefix) equals `text`; false after `timeout`.
    bool WaitForText(const std::string& text, std::chrono::milliseconds timeout) const;

private:
    platform::DesktopServices& desktop_;
    CDebugger& debugger_;
    LineCallback onLine_;
    std::mutex writeMutex_;  // one writer at a time: numbering and callback order agree
    mutable std::mutex mutex_;
    mutable std::condition_variable added_;
    std::vector<std::string> lines_;
    std::vector<std::size_t> prefixLengths_;
};

// What a headless run is started with.
struct HeadlessSettings {
    std::string node;    // KESTRIX node (m_strNode); empty: "localhost"
    std::string port;    // KESTRIX port as text (m_strPort); empty: "20000"
    std::string script;  // start script (m_strScript); empty: "do start"
    // Shows the prompts and error boxes and must outlive the session. Null: a ScriptedDesktop of
    // the session's own (every box answered Cancel or OK).
    platform::DesktopServices* desktop = nullptr;
    // Period of the follower's timer. With manualTicks no timer runs: the caller posts the ticks
    // (PostTick, Tick).
    std::chrono::milliseconds tickPeriod{500};
    bool manualTicks = false;
    // Receives every log line (see HeadlessMainFrame::LineCallback).
    HeadlessMainFrame::LineCallback onLogLine;
    // Makes the debug client (a test may pass a subclass), which must hand `dispatcher` to its
    // base constructor so that the editor's events go to the session thread from the start. Runs
    // on the session thread in Start. Default: a plain CKsxVevazIdezov.
    using ClientFactory = std::function<std::unique_ptr<CKsxVevazIdezov>(platform::DesktopServices* desktop,
                                                                         CEcVevazIdezov::EventDispatcher dispatcher)>;
    ClientFactory makeClient;
    // Installs a fresh remote-call state for the session's lifetime, so that the link starts as at
    // program start. Off: use the process's current one.
    bool freshLink = true;
};

class HeadlessSession {
public:
    // Keeps the settings; nothing runs yet.
    explicit HeadlessSession(HeadlessSettings settings);
    // Shutdown().
    ~HeadlessSession();
    HeadlessSession(const HeadlessSession&) = delete;
    HeadlessSession& operator=(const HeadlessSession&) = delete;

    // Start-up in the application's order, all on the session thread: constructs the client (which
    // creates the editor's object and subscribes, its events going to the session thread), points
    // the client's and the controller's back pointers, sets TheApp()'s members (m_bForceReport = 1);
    // then runs the client's Init("", 0) and waits for it (it may prompt); then starts the timer.
    // Returns Init's result. Once only.
    int Start();

    // Ends the run: the client's StopDebugging on the session thread (the editor hears
    // DebuggingStopped), the timer stops, the session thread runs what is still queued and ends,
    // TheApp()'s pointers are cleared, then the client (unsubscribing and releasing the editor's
    // object) and the rest are destroyed. Editor events that arrive from then on are dropped.
    // Blocks until done. Idempotent; a session that was never started just ends.
    void Shutdown();

    // Posts one tick of the follower; false when it was dropped because a tick is queued or
    // running (or after Shutdown began).
    bool PostTick();
    // Posts one tick and waits until it has run; false when it was dropped.
    bool Tick();

    // Runs `operation` on the session thread with the client and waits for its result; nullopt
    // when the session is not running. Not from the GUI thread of an application.
    std::optional<int> Call(std::function<int(CKsxVevazIdezov&)> operation);
    // Runs `task` on the session thread and waits; false when the session is not running.
    bool Run(std::function<void(CKsxVevazIdezov& client, CDebugger& debugger)> task);
    // Queues `task` on the session thread without waiting (as a window command would).
    bool Post(std::function<void(CKsxVevazIdezov& client, CDebugger& debugger)> task);
    // Waits until everything posted so far has run.
    bool Drain();

    // The controller's state, file and line as of the last finished task. Any thread.
    SessionSnapshot Snapshot() const;

    HeadlessMainFrame& Frame() { return frame_; }
    platform::DesktopServices& Desktop() { return *desktop_; }
    // Only while started; use them only on the session thread (inside Run, Call or Post).
    SessionThread& Thread() { return *session_; }
    CKsxVevazIdezov& Client() { return *client_; }
    CDebugger& Debugger() { return debugger_; }

private:
    void TimerLoop();

    HeadlessSettings settings_;
    std::unique_ptr<platform::ScriptedDesktop> ownDesktop_;
    platform::DesktopServices* desktop_;
    std::unique_ptr<ksx::KsxContext> link_;
    std::unique_ptr<ksx::KsxContext::Scope> linkScope_;
    CDebugger debugger_;
    HeadlessMainFrame frame_;
    std::unique_ptr<SessionThread> session_;
    std::unique_ptr<CKsxVevazIdezov> client_;  // destroyed before session_: its dispatcher posts there

    std::mutex timerMutex_;
    std::condition_variable timerWake_;
    bool timerStop_ = false;
    std::thread timer_;

    std::atomic<bool> started_{false};
    std::atomic<bool> shutDown_{false};
};

}  // namespace editor
