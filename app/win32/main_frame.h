// CMainFrame: the program's one window, on Win32. What the frame does is MainFrameLogic's
// (app/main_frame_logic.h), the same as in the Qt window; this class adds the Win32 window: the
// frame at (0, 0) sized 500 by 250, the menu of resource 128 with its prompts, the status bar
// (message pane, the session's state pane, the key-state panes), the log view as its client, and
// the 500 ms window timer (id 1) whose callback runs the state follower.
//
// Threads. The frame belongs to the GUI thread; it never waits for the session thread. What the
// session thread reports comes back through a GuiThreadQueue. AddLogLine may be called from any
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/main_frame_logic.h"
#include "app/session_status.h"
#include "app/win32/log_view.h"
#include "platform/framework/win32/frame_window.h"
#include "platform/framework/win32/gui_thread_queue.h"
#include "platform/framework/win32/window_timer.h"

class CVevazIdezovDoc;

class CMainFrame : public CFrameWnd, public IMainFrame, private FrameWindowPort {
public:
    // The timer that runs the state follower.
    static constexpr UINT_PTR kPollTimerId = 1;
    static constexpr UINT kPollPeriodMs = 500;

    // Assembles the session with this frame as its log sink (MainFrameLogic). `desktop` shows
    // every prompt and must outlive the frame.
    explicit CMainFrame(platform::DesktopServices& desktop);
    // Ends the session thread (the tasks still queued run first), then the window goes.
    ~CMainFrame() override;

    // Creates the window (hidden): menu 128 and icon 128, then OnCreate (status bar). FALSE when
    // it cannot be created.
    BOOL LoadFrame(unsigned resourceId) override;
    void SetActiveView(DocumentView* view) override;
    CVevazIdezovView* GetActiveView() const override;
    CVevazIdezovDoc* GetActiveDocument() const;

    // ---- IMainFrame
    void AddLogLine(std::string text) override { logic_.AddLogLine(std::move(text)); }
    platform::DesktopServices& Desktop() override { return logic_.Desktop(); }
    CDebugger& Debugger() override { return m_debugger; }
    void LinkStateChanged() override { logic_.LinkStateChanged(); }

    // ---- Commands (GUI thread)
    // Runs command `id` as if it came from the menu: its enabling rule first; a disabled or
    // unknown command does nothing. Returns whether it ran. "&New" (57600) and the about command
    // (57664) go to the application's router.
    bool OnCmdMsg(unsigned id);
    bool IsKnownCommand(unsigned id) const;
    bool IsCommandEnabled(unsigned id) const;
    // Sets the menu items' enabled and checked states (the command-update handlers).
    void UpdateCommandUI();
    void SetAppCommandRouter(std::function<bool(unsigned id)> router);

    // A menu item as the menu shows it now.
    struct MenuEntry {
        std::string popup;  // the pop-up's title (UTF-8)
        std::string text;   // the item's text (UTF-8)
        unsigned command = 0;
        bool enabled = false;
        bool checked = false;
    };
    // Every item of the menu bar's pop-ups, after the command-update handlers ran.
    std::vector<MenuEntry> MenuEntries();

    // ---- Timer
    void StartPollTimer();
    bool PollTimerActive() const { return pollTimer_.Active(); }

    // ---- Status bar (GUI thread)
    std::wstring MessageText() const;
    void SetMessageText(const std::wstring& text);
    std::wstring StateText() const;
    // Every pane's text as it shows now, in pane order.
    std::vector<std::wstring> PaneTexts() const;
    bool StatusBarVisible() const { return m_wndStatusBar.IsVisible(); }
    const SessionStatus& Status() const { return logic_.Status(); }
    // Called on the GUI thread when a close request begins, before StopDebugging is posted.
    void SetCloseListener(std::function<void()> listener) { closeListener_ = std::move(listener); }
    // Called on the GUI thread after Status() changed.
    void SetStatusListener(std::function<void()> listener) { statusListener_ = std::move(listener); }

    // ---- For tests, tools and the test interface
    void SetLocalTimeSource(MainFrameLogic::LocalTimeSource source) { logic_.SetLocalTimeSource(std::move(source)); }
    void SetLogLineListener(std::function<void(const std::string& line)> listener) {
        logic_.SetLogLineListener(std::move(listener));
    }
    editor::SessionThread& Session() { return logic_.Session(); }
    win32::GuiThreadQueue& GuiQueue() { return gui_; }
    void OnIdle() override;
    bool PreTranslateMessage(MSG& message) override;

protected:
    BOOL PreCreateWindow(CREATESTRUCTW& cs) override;
    int OnCreate(const CREATESTRUCTW& cs) override;
    void OnClose() override;
    BOOL OnCommand(unsigned id) override;
    void OnInitMenuPopup(HMENU popup) override;
    void OnMenuSelect(unsigned id, bool popup, bool closed) override;
    void OnDestroy() override;

private:
    HMENU BuildMenu() const;
    void OnSnapshotChanged();
    void OnStatusBarToggle();

    // ---- FrameWindowPort
    void PostToGui(std::function<void()> task) override { gui_.Post(std::move(task)); }
    void ShowMessageText(const std::string& text) override;
    void SnapshotChanged() override { OnSnapshotChanged(); }
    void CloseNow() override;
    void RunWindowCommand(unsigned id) override;

    win32::GuiThreadQueue gui_;  // what the session thread hands back to the window
    mutable std::mutex viewMutex_;
    CVevazIdezovView* view_ = nullptr;     // owned; guarded by viewMutex_
    CVevazIdezovDoc* document_ = nullptr;  // the active view's document; guarded by viewMutex_
    MainFrameLogic logic_;                 // the session: after gui_, which it posts to until it has closed

public:
    std::int32_t& m_nLogLines;  // lines written so far
    CDebugger& m_debugger;      // the session's
    CKsxVevazIdezov& m_client;  // the session's

private:
    std::function<bool(unsigned)> appRouter_;
    std::function<void()> statusListener_;
    std::function<void()> closeListener_;
    win32::WindowTimer pollTimer_;
    HICON icon_ = nullptr;
    HICON smallIcon_ = nullptr;
};
