// CMainFrame: the program's one window, on Qt. What the frame does (the session it owns with the
// controller m_debugger and the debug client m_client, the commands and their rules, the log's
// numbering and time stamps, the state pane's texts, the close request) is MainFrameLogic's
// (app/main_frame_logic.h), the same on every window system; this class adds the Qt window: menu,
// status bar, the view as central widget, the 500 ms timer, and is the log sink (AddLogLine) of
// every layer through the logic.
//
// Threads. The frame is a widget of the GUI thread; it never waits for the session thread and never
// touches the controller or the client itself. Commands are posted to the session thread; what they
// report (status-bar texts) comes back queued. Menu enabling reads the session's published snapshot.
// AddLogLine may be called from any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <QPointer>
#include <QTimer>

#include "app/log_view.h"
#include "app/main_frame_logic.h"
#include "app/session_status.h"
#include "debugger/app_context.h"
#include "debugger/debugger.h"
#include "editor/client_binding.h"
#include "editor/session.h"
#include "editor/session_thread.h"
#include "platform/framework/qt/frame_window.h"
#include "platform/framework/win_types.h"
#include "platform/qt/gui_thread_queue.h"

class CVevazIdezovDoc;
class QAction;
class QLabel;
class QMenu;
class QStatusBar;

class CMainFrame : public CFrameWnd, public IMainFrame, private FrameWindowPort {
    Q_OBJECT

public:
    // Assembles the session with this frame as its log sink: the controller, the session thread
    // and the debug client (which creates the editor's object and subscribes; its events go to
    // the session thread), their back pointers pointing at each other and at the frame. `desktop`
    // shows every prompt and must outlive the frame.
    explicit CMainFrame(platform::DesktopServices& desktop);
    // Ends the session thread (the tasks still queued run first), then takes the members down.
    ~CMainFrame() override;

    // Framework creation: places the window (PreCreateWindow), builds the menu and the icon, then
    // OnCreate (status bar). FALSE when the window cannot be created.
    BOOL LoadFrame(unsigned resourceId) override;
    // The view the framework made for the frame (a CVevazIdezovView); it becomes the central
    // widget. GUI thread.
    void SetActiveView(DocumentView* view) override;
    CVevazIdezovView* GetActiveView() const override;
    CVevazIdezovDoc* GetActiveDocument() const;

    // Shows the window: 5 (SW_SHOW) shown and activated in its size and place, 7
    // (SW_SHOWMINNOACTIVE) minimised without activation. Then paints it at once.
    void ShowWindow(int showCommand);

    // ---- IMainFrame
    // Numbers ("(%d) ") and time-stamps ("%d.%m.%y %H:%M:%S   ", or "Invalid DateTime") `text` and
    // hands the line to the active view's document; without a view the line is dropped uncounted.
    // Any thread.
    void AddLogLine(std::string text) override;
    platform::DesktopServices& Desktop() override { return logic_.Desktop(); }
    CDebugger& Debugger() override { return m_debugger; }
    // Publishes the session's snapshot at once, so the state pane shows a connection attempt
    // while it runs. Session thread.
    void LinkStateChanged() override;

    // ---- Commands
    // Runs command `id` as if it came from the menu: the command's enabling rule is applied
    // first, and a disabled or unknown command does nothing. Returns whether it ran. The
    // framework commands "&New" (57600) and the about command (57664) go to the application's
    // router. GUI thread.
    bool OnCmdMsg(unsigned id);
    // Runs command `id` without looking at its rule (the caller has). GUI thread.
    void Execute(unsigned id);
    // Whether `id` is a command the frame (or the application behind it) handles.
    bool IsKnownCommand(unsigned id) const;
    // The command's enabling rule on the session's published state. GUI thread.
    bool IsCommandEnabled(unsigned id) const;
    // Sets the menu items' enabled and checked states (the command-update handlers). GUI thread.
    void UpdateCommandUI();
    // Receives the commands that belong to the application (New, About); returns whether handled.
    void SetAppCommandRouter(std::function<bool(unsigned id)> router);

    // The command handlers. Each posts its work to the session thread and returns at once.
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

    // ---- Timer: starts the 500 ms timer (id 1) whose ticks run the state follower on the session
    // thread; a tick is dropped while another is queued or running. It ends with the window.
    void StartPollTimer();
    bool PollTimerActive() const { return pollTimer_.isActive(); }

    // ---- Status bar
    QString MessageText() const;               // the message pane
    void SetMessageText(const QString& text);  // GUI thread
    QStatusBar* StatusBar() const { return m_statusBar; }
    // The state pane beside the key-state panes, and what it shows (from the published snapshot,
    // as the GUI thread last took it). GUI thread.
    QString StateText() const;
    const SessionStatus& Status() const { return logic_.Status(); }
    // The editor's bus name changed owner: `heard` is the editor Pontiva hears, `owner` the name's
    // owner now ("" none). The state pane says so while the name is not the heard editor's. Any
    // thread (taken over on the GUI thread).
    void EditorChanged(const std::string& heard, const std::string& owner);

    // ---- For tests, tools and the bus service
    using LocalTimeSource = MainFrameLogic::LocalTimeSource;
    // The clock of the log's time stamps; nullopt stands for a time that cannot be formed. Default:
    // the local time now. Any thread.
    void SetLocalTimeSource(LocalTimeSource source);
    // Receives every finished log line, in numbering order, on the writer's thread (with the log's
    // lock held: it must not write to the log). Any thread.
    void SetLogLineListener(std::function<void(const std::string& line)> listener);
    editor::SessionThread& Session() { return logic_.Session(); }
    QAction* CommandAction(unsigned id) const;  // the menu item of a command, or null
    QMenu* MenuPopup(int index) const;          // the pop-up menus in order

signals:
    // Status() changed.
    void StatusChanged();

protected:
    void closeEvent(QCloseEvent* event) override;  // OnClose; Closed after StopDebugging has run
    bool event(QEvent* event) override;            // prompts into the message pane

private:
    BOOL PreCreateWindow();
    int OnCreate();
    void BuildMenu();
    void OnStatusBarToggle();
    // Takes the session's snapshot into the menu, the state pane and Status(). GUI thread.
    void OnSnapshotChanged();

    // ---- FrameWindowPort
    void PostToGui(std::function<void()> task) override;
    void ShowMessageText(const std::string& text) override;
    void SnapshotChanged() override { OnSnapshotChanged(); }
    void CloseNow() override { close(); }
    void RunWindowCommand(unsigned id) override;

    platform::GuiThreadQueue gui_;  // what the session thread hands back to the window
    mutable std::mutex viewMutex_;
    QPointer<CVevazIdezovView> view_;
    CVevazIdezovDoc* document_ = nullptr;  // the active view's document; guarded by viewMutex_
    MainFrameLogic logic_;                 // the session: after gui_, which it posts to until it has closed

public:
    // Members in their order of construction (the logic's).
    std::int32_t& m_nLogLines;          // lines written so far
    CDebugger& m_debugger;              // the session's
    CKsxVevazIdezov& m_client;          // the session's
    QStatusBar* m_statusBar = nullptr;  // owned by the window

private:
    std::function<bool(unsigned)> appRouter_;
    QLabel* messagePane_ = nullptr;
    QLabel* statePane_ = nullptr;
    QTimer pollTimer_;
};
