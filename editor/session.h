// The session assembly: the one place where the parts of a debugging session are put together.
// The window (CMainFrame), the tests, the benchmarks and a front end without Qt all use it, so
// they all run the wiring the product has.
//
// What it assembles and owns:
//   - the debugger controller (CDebugger);
//   - the session thread (SessionThread), which publishes the controller's state, file and line
//     as a snapshot after every task;
//   - the debug client (CKsxVevazIdezov), which creates the editor's object (CLSID_EcDebug) and
//     subscribes to its events; the events go to the session thread's event lane
//     (SessionThread::PostEvent), and the lane's drops and refusals go to the log;
//   - the back pointers: the controller's and the client's m_pMainFrame point at the frame, the
//     client's m_pDebugger at the controller;
//   - optionally, a fresh remote-call state (ksx::KsxContext) for its lifetime, and a timer thread
//     that posts the state follower's ticks.
//
// The frame (IMainFrame: log sink and owner of the prompts) is either the owner's (the window
// passes itself) or the assembly's own SessionFrame, which numbers and time-stamps each line and
// hands it to a callback (and, unless told otherwise, keeps it in memory for tests).
//
// What the caller provides: the desktop services that show the prompts, and a creatable editor
// server class CLSID_EcDebug (an in-process factory or a local-server resolver) registered before
// the constructor runs. The desktop, the frame given and the factory must outlive the session.
//
// Typical use without a window:
//
//     platform::ScriptedDesktop desktop;             // answers the prompts
//     editor::SessionSettings settings;
//     settings.port = "20417";                       // the simulator's port
//     settings.desktop = &desktop;
//     settings.onLogLine = [](const std::string& line) { ... };
//     editor::Session session(std::move(settings));  // client created and subscribed
//     session.Start();                               // Init("", 0) has run when this returns
//     ... the editor fires events, the timer follows the target ...
//     session.Call([](CKsxVevazIdezov& c) { return c.Break(); });
//     session.Shutdown();                            // StopDebugging, then everything ends
//
// The window instead posts Init itself, runs its own timer (a QTimer calling PostTick) and ends
// with Close() after its close request has run StopDebugging.
//
// One session at a time per process: Attach and Start set the members of TheApp() (m_pMainFrame,
// and with Start also m_strNode, m_strPort, m_strScript) and of TheEditorContext() (m_pClient, and
// with Start also m_bForceReport), and the follower's statics are process-wide.
//
// Threads: the constructor, Start, Shutdown, Close and the destructor must be called from one
// controlling thread (the window's GUI thread, a test's thread), never from the session thread or
// from a callback of the session. Run, Call, Tick and Drain block until the session thread has
// run the work: a GUI thread must not call them. Post, PostTick and Snapshot never block and may
// be called from any thread. Nothing but the session thread may touch the client and the
// controller (use Run, Call or Post).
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

// The main frame of a session without a window: the log (numbered from 1, time-stamped by
// FormatLogLine), the desktop services that own the prompts, and the controller. Thread-safe.
class SessionFrame : public IMainFrame {
public:
    // Receives each finished line, in numbering order, on the thread that wrote it. It must not
    // write to the log itself.
    using LineCallback = std::function<void(const std::string& line)>;

    // `desktop` and `debugger` must outlive the frame. With `keepLines` false nothing is kept in
    // memory (Lines and Texts then see nothing): for a long-running program.
    SessionFrame(platform::DesktopServices& desktop, CDebugger& debugger, LineCallback onLine = {},
                 bool keepLines = true);

    void AddLogLine(std::string text) override;
    platform::DesktopServices& Desktop() override { return desktop_; }
    CDebugger& Debugger() override { return debugger_; }

    // The lines so far, oldest first (each with its number and time).
    std::vector<std::string> Lines() const;
    // Lines written so far (kept or not).
    std::size_t LineCount() const;
    // The lines' texts without the number and time prefix.
    std::vector<std::string> Texts() const;

private:
    platform::DesktopServices& desktop_;
    CDebugger& debugger_;
    LineCallback onLine_;
    bool keepLines_;
    std::mutex writeMutex_;  // one writer at a time: numbering and callback order agree
    mutable std::mutex mutex_;
    std::size_t count_ = 0;
    std::vector<std::string> lines_;
    std::vector<std::size_t> prefixLengths_;
};

// What a session is assembled from.
struct SessionSettings {
    // Shows the prompts and error boxes and must outlive the session. Null: a ScriptedDesktop of
    // the session's own (every box answered Cancel or OK).
    platform::DesktopServices* desktop = nullptr;
    // The log sink and owner of the prompts that the lower layers see; it must outlive the
    // session and its Debugger() must return the session's controller. Null: the session's own
    // SessionFrame, writing to onLogLine (and keeping the lines unless keepLog is false).
    IMainFrame* frame = nullptr;
    SessionFrame::LineCallback onLogLine;
    bool keepLog = true;
    // Makes the debug client (a test may pass a subclass), which must hand `dispatcher` to its
    // base constructor so that the editor's events go to the session thread from the start. Runs
    // on the calling thread in the constructor. Default: a plain CKsxVevazIdezov.
    using ClientFactory = std::function<std::unique_ptr<CKsxVevazIdezov>(platform::DesktopServices* desktop,
                                                                         CEcVevazIdezov::EventDispatcher dispatcher)>;
    ClientFactory makeClient;
    // Installs a fresh remote-call state for the session's lifetime, so that the link starts as at
    // program start. Off: the process's current one (the window's case).
    bool freshLink = false;
    // The waits of the link the session uses (the fresh one, or the process's current one); unset:
    // left as they are (today's protocol values unless someone changed them). Tests that do not
    // test the waits shorten them.
    std::optional<ksx::LinkWaits> linkWaits;

    // Used by Start only.
    std::string node;          // KESTRIX node (m_strNode); empty: "localhost"
    std::string port;          // KESTRIX port as text (m_strPort); empty: "20000"
    std::string packetLength;  // the link's packet length as text; empty: the controller's default
    std::string script;        // start script (m_strScript); empty: "do start"
    // Period of Start's timer thread. With manualTicks no timer runs: the caller posts the ticks
    // (PostTick, Tick).
    std::chrono::milliseconds tickPeriod{500};
    bool manualTicks = false;
};

class Session {
public:
    // Assembles the session: the optional fresh link, the session thread, then the client (which
    // creates the editor's object and subscribes) and the back pointers. The client is made on the
    // calling thread, so its error boxes are shown from there (a GUI thread shows them itself);
    // meanwhile the session thread holds back, so an event the editor fires while the client
    // subscribes waits in the lane and finds the client bound. Blocks while the editor's object is
    // created and while an error box waits. The contexts are not touched.
    explicit Session(SessionSettings settings);
    // Close() (no StopDebugging: use Shutdown for that).
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Points TheApp()'s m_pMainFrame at the frame and TheEditorContext()'s m_pClient at the
    // client. Blocks until done on the session thread.
    void Attach();

    // Start-up without a window, in the application's order: on the session thread sets TheApp()'s
    // m_strScript, m_strNode, m_strPort and the packet length (from the settings), m_bForceReport = 1 and the pointers
    // (Attach); then runs the client's Init("", 0) and waits for it (it may prompt); then starts
    // the timer thread unless manualTicks. Returns Init's result; 0 when called again or after
    // Close.
    int Start();

    // Ends the run: the client's StopDebugging on the session thread (the editor hears
    // DebuggingStopped), then Close(). Blocks until done. Idempotent.
    void Shutdown();
    // Ends the assembly without StopDebugging: the timer stops, the session thread runs what is
    // still queued and ends, the contexts' pointers are cleared if they are this session's, then the
    // client (unsubscribing and releasing the editor's object) is destroyed on the calling thread.
    // Editor events that arrive from then on are dropped. Blocks until done. Idempotent.
    void Close();

    // Posts one tick of the follower; false when it was dropped because a tick is queued or
    // running (or after Close began). Any thread; never blocks.
    bool PostTick();
    // Posts one tick and waits until it has run; false when it was dropped.
    bool Tick();

    // Runs `operation` on the session thread with the client and waits for its result; nullopt
    // when the session is closed.
    std::optional<int> Call(std::function<int(CKsxVevazIdezov&)> operation);
    // Runs `task` on the session thread and waits; false when the session is closed.
    bool Run(std::function<void(CKsxVevazIdezov& client, CDebugger& debugger)> task);
    // Queues `task` on the session thread without waiting (as a window command does). Any thread.
    bool Post(std::function<void(CKsxVevazIdezov& client, CDebugger& debugger)> task);
    // Waits until everything posted so far has run.
    bool Drain();

    // The controller's state, file and line as of the last finished task. Any thread.
    SessionSnapshot Snapshot() const;
    // Called on the session thread whenever the snapshot's state, file or line changed (the
    // window's menu enabling). Set it before work is posted.
    void SetSnapshotListener(std::function<void(const SessionSnapshot&)> listener);

    // The frame the lower layers write to (the one given, or the session's own).
    IMainFrame& Frame() { return *frame_; }
    // The session's own frame; only when the settings gave none.
    SessionFrame& Log() { return *ownFrame_; }
    platform::DesktopServices& Desktop() { return *desktop_; }
    // Alive until Close; use the client and the controller only on the session thread (inside
    // Run, Call or Post). The thread's counters and lanes may be used from any thread.
    SessionThread& Thread() { return *session_; }
    CKsxVevazIdezov& Client() { return *client_; }
    CDebugger& Debugger() { return debugger_; }

private:
    void TimerLoop();
    void StopTimer();

    SessionSettings settings_;
    std::unique_ptr<platform::ScriptedDesktop> ownDesktop_;
    platform::DesktopServices* desktop_;
    std::unique_ptr<ksx::KsxContext> link_;
    std::unique_ptr<ksx::KsxContext::Scope> linkScope_;
    CDebugger debugger_;
    std::unique_ptr<SessionFrame> ownFrame_;
    IMainFrame* frame_;
    std::unique_ptr<SessionThread> session_;
    std::unique_ptr<CKsxVevazIdezov> client_;  // destroyed before session_: its dispatcher posts there

    std::mutex timerMutex_;
    std::condition_variable timerWake_;
    bool timerStop_ = false;
    std::thread timer_;

    std::atomic<bool> started_{false};
    std::atomic<bool> closed_{false};
    std::atomic<bool> stoppedDebugging_{false};
};

}  // namespace editor
