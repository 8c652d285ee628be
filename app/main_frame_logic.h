// MainFrameLogic: what the main frame does, written once for every window system. The Qt window
// (app/main_frame.h) and the Win32 window (app/win32/main_frame.h) each own one and add only the
// window: menu, status bar, view, timer, painting.
//
// It owns the session (editor/session.h: the controller m_debugger, the debug client m_client and
// the session thread on which both run) with itself as the log sink and owner of the prompts; it
// holds the command table with each command's enabling rule, handler and failure text; it numbers
// and time-stamps the log's lines; it says what the state pane shows; and it runs the close
// request in its order (the link's waits interrupted, StopDebugging on the session thread, then the
// window closes).
//
// Threads. Commands, the close request and the status are for the GUI thread; they never wait for
// the session thread. What the session thread reports back (message-pane texts, a new snapshot,
// the close) reaches the window through FrameWindowPort::PostToGui. AddLogLine may be called from
// any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app/session_status.h"
#include "debugger/app_context.h"
#include "debugger/debugger.h"
#include "editor/client_binding.h"
#include "editor/session.h"
#include "editor/session_thread.h"

// Which debugger states enable a command (the frame's command-update handlers).
enum class CommandRule {
    Always,    // no handler: always enabled
    Inactive,  // OnUpdateInactive: NotConnected
    Active,    // OnUpdateActive: not NotConnected
    Stopped,   // OnUpdateStopped
    Running,   // OnUpdateRunning
    Stop,      // OnUpdateStop: Stopped or Running
};
bool CommandEnabled(CommandRule rule, DebuggerState state);

// What the frame's logic needs of its window.
class FrameWindowPort {
public:
    virtual ~FrameWindowPort() = default;
    // Runs `task` on the GUI thread, later (never inside the call). Any thread.
    virtual void PostToGui(std::function<void()> task) = 0;
    // Puts `text` into the status bar's message pane. GUI thread.
    virtual void ShowMessageText(const std::string& text) = 0;
    // The session's published snapshot changed (menu enabling, the state pane). GUI thread.
    virtual void SnapshotChanged() = 0;
    // The close request has run StopDebugging: the window now closes for good. GUI thread.
    virtual void CloseNow() = 0;
    // The framework's commands that belong to the window: "&Exit" (57665) asks the window to
    // close, "S&tatus line" (59393) shows or hides the status bar, "&Symbol line" (59392) changes
    // nothing. GUI thread.
    virtual void RunWindowCommand(unsigned id) = 0;
};

class MainFrameLogic : public IMainFrame {
public:
    // Assembles the session with this object as its log sink: the controller, the session thread
    // and the debug client (which creates the editor's object and subscribes; its events go to the
    // session thread). `desktop` shows every prompt and `window` receives what comes back; both
    // must outlive the object. Blocks while the editor's object is created (and while its error
    // box waits).
    MainFrameLogic(platform::DesktopServices& desktop, FrameWindowPort& window);
    // Ends the session thread (the tasks still queued run first), then the client goes.
    ~MainFrameLogic() override;
    MainFrameLogic(const MainFrameLogic&) = delete;
    MainFrameLogic& operator=(const MainFrameLogic&) = delete;

    // ---- Log (IMainFrame)
    // Numbers ("(%d) ") and time-stamps ("%d.%m.%y %H:%M:%S   ", or "Invalid DateTime") `text` and
    // hands the line to the document; without one the line is dropped uncounted. Any thread.
    void AddLogLine(std::string text) override;
    platform::DesktopServices& Desktop() override { return desktop_; }
    CDebugger& Debugger() override { return m_debugger; }
    // Publishes the session's snapshot at once, so the state pane shows a connection attempt
    // while it runs. Session thread.
    void LinkStateChanged() override;

    // Where finished lines go (the active view's document); null drops them. Any thread.
    void SetLogTarget(std::function<void(std::string line)> target);
    bool HasLogTarget() const;
    using LocalTimeSource = std::function<std::optional<std::tm>()>;
    // The clock of the log's time stamps; nullopt stands for a time that cannot be formed. Default:
    // the local time now. Any thread.
    void SetLocalTimeSource(LocalTimeSource source);
    // Receives every finished log line, in numbering order, on the writer's thread (with the log's
    // lock held: it must not write to the log). Any thread.
    void SetLogLineListener(std::function<void(const std::string& line)> listener);

    // ---- Commands (GUI thread)
    // Whether `id` is one of the frame's commands (its own or the framework's of the frame).
    static bool IsFrameCommand(unsigned id);
    // The command's enabling rule on the session's published state; false for an unknown one.
    bool IsFrameCommandEnabled(unsigned id) const;
    // Runs frame command `id` without looking at its rule: a debug command posts its work to the
    // session thread, a framework command goes to the window. False when `id` is not the frame's.
    bool ExecuteFrameCommand(unsigned id);

    // The command handlers. Each posts its work to the session thread and returns at once; a
    // failure text comes back to the message pane.
    void OnInit();
    void OnExit();
    void OnBreakpointAddRemove();
    void OnStart();
    void OnRestart();
    void OnStop();
    void OnBreak();
    void OnStepInto();
    void OnStepOver();
    void OnStepOut();
    void OnGetValue();
    void OnGoToSelection();
    void OnCheckBreak();

    // The step the next breakpoint command takes (0 set, 1 disable, 2 enable, 3 delete, 4
    // nothing); shared by every frame of the process.
    static int BreakpointStep();

    // ---- Timer: one tick of the state follower, posted to the session thread; dropped while
    // another is queued or running. Any thread.
    void PostTick();

    // ---- Status (GUI thread): what the state pane shows, from the snapshot as last taken.
    // Takes the session's snapshot anew; true when the status changed.
    bool RefreshStatus();
    const SessionStatus& Status() const { return status_; }
    // Whether the editor Pontiva hears still owns the editor's bus name (RefreshStatus shows it).
    void SetEditorPresence(EditorPresence presence) { editor_ = presence; }
    editor::SessionSnapshot Snapshot() const { return session_.Snapshot(); }

    // ---- Closing (GUI thread)
    // True once StopDebugging has run for a close request: the window may close now.
    bool CloseAccepted() const { return stopped_; }
    // A close request: the first one interrupts the link's waits and posts StopDebugging; when
    // it has run, the window's CloseNow follows. Later requests before that do nothing.
    void BeginClose();

    editor::Session& SessionAssembly() { return session_; }
    editor::SessionThread& Session() { return session_.Thread(); }

private:
    struct CommandEntry {
        unsigned id;
        CommandRule rule;
        void (MainFrameLogic::*handler)();  // null: the window's framework command
    };
    static const CommandEntry* FindCommand(unsigned id);

    // Runs `operation` on the session thread; when it returns 0, `failure` goes into the message
    // pane (queued back to the GUI thread).
    void RunClientCommand(std::function<int()> operation, std::string failure);
    void PostMessageText(std::string text);  // any thread

    platform::DesktopServices& desktop_;
    FrameWindowPort& window_;
    mutable std::mutex logMutex_;  // numbering, the clock, the listener and the target
    std::function<void(std::string)> target_;
    LocalTimeSource clock_;
    std::function<void(const std::string&)> lineListener_;

public:
    std::int32_t m_nLogLines = 0;  // lines written so far; guarded by logMutex_

private:
    editor::Session session_;  // after the log's members: the session writes to the log at once

public:
    CDebugger& m_debugger;      // the session's
    CKsxVevazIdezov& m_client;  // the session's

private:
    SessionStatus status_;
    EditorPresence editor_ = EditorPresence::Heard;
    bool closing_ = false;  // StopDebugging posted for a close request
    bool stopped_ = false;  // ... and done: the next close request is accepted
};
