// CFrameWnd: the framework's main window on Win32, as the document template and the application
// see it. The program derives its main frame from it: LoadFrame builds the menu and the icon and
// calls CreateFrame; the view the template made fills the room above the status bar.
//
// The window procedure hands each message to a virtual handler; a handler the program does not
// override does what the system does by default.
//
// Threads: GUI thread only.
#pragma once

#include "platform/framework/win32/windows_api.h"

#include <string>

#include "platform/framework/win32/status_bar.h"
#include "platform/framework/win_types.h"

class DocumentView;

class CFrameWnd {
public:
    CFrameWnd();
    // Destroys the window if it still exists.
    virtual ~CFrameWnd();
    CFrameWnd(const CFrameWnd&) = delete;
    CFrameWnd& operator=(const CFrameWnd&) = delete;

    // Creates the window from resource `resourceId` (menu, icon, status bar). FALSE when it
    // cannot be created.
    virtual BOOL LoadFrame(unsigned resourceId) = 0;
    // The view that the template made for the frame; the frame lays it out.
    virtual void SetActiveView(DocumentView* view) = 0;
    virtual DocumentView* GetActiveView() const = 0;

    HWND GetSafeHwnd() const { return window_; }
    void ShowWindow(int showCommand);
    void UpdateWindow();
    void SetWindowText(const std::wstring& text);
    std::wstring GetWindowText() const;
    // Asks the window to close, as its close box does (OnClose decides).
    void PostClose();
    // Destroys the window; the application's message loop ends when its main window is gone.
    void DestroyWindow();
    // The message loop ends when this window is destroyed (the application's main window).
    void SetQuitOnDestroy(bool quit) { quitOnDestroy_ = quit; }

    // Lays the status bar and the view window out in the client area.
    void RecalcLayout();
    // Idle processing after the message queue ran empty (key-state panes, ...).
    virtual void OnIdle() {}
    // A message the loop got, before it is dispatched (a modeless dialog's keys); true when it
    // was handled and must not be dispatched.
    virtual bool PreTranslateMessage(MSG& message) {
        (void)message;
        return false;
    }

protected:
    // The creation parameters: the framework's defaults (overlapped window, default place and
    // size); the program may change them. FALSE stops the creation.
    virtual BOOL PreCreateWindow(CREATESTRUCTW& cs);
    // Registers the window class and creates the window, hidden, with `menu` (owned by the window
    // from then on) and the icons; WM_CREATE runs OnCreate. FALSE when it fails.
    BOOL CreateFrame(const std::wstring& title, HMENU menu, HICON icon, HICON smallIcon);

    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Default(UINT message, WPARAM wParam, LPARAM lParam);

    // -1 stops the creation.
    virtual int OnCreate(const CREATESTRUCTW& cs);
    // The close box or "&Exit": by default the window is destroyed.
    virtual void OnClose();
    // A command from the menu or from elsewhere (WM_COMMAND); TRUE when handled.
    virtual BOOL OnCommand(unsigned id);
    // A pop-up menu is about to open: the command-update handlers set its items.
    virtual void OnInitMenuPopup(HMENU popup);
    // A menu item is highlighted (id), or the menu closed (closed true): prompts in the message pane.
    virtual void OnMenuSelect(unsigned id, bool popup, bool closed);
    // The window is being destroyed.
    virtual void OnDestroy();

    // The status bar (created by the program's OnCreate) and the view's window, for the layout.
    win32::CStatusBar m_wndStatusBar;
    void SetViewWindow(HWND view) { viewWindow_ = view; }
    HWND ViewWindow() const { return viewWindow_; }

private:
    static LRESULT CALLBACK StaticWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HWND window_ = nullptr;
    HWND viewWindow_ = nullptr;
    bool quitOnDestroy_ = false;
};
