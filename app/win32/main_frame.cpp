/*
 * Builds the main window around logic_: menu, status bar, log view, poll timer and closing. Menu
 * commands pass through OnCommand and OnCmdMsg to logic_ or, failing that, to the application's
 * router, and OnSnapshotChanged brings menu and state pane up to date. SetActiveView connects the
 * log's lines to the view's document, and the destructor cuts that link before it deletes the
 * view. Closing takes two passes through OnClose, with the session's shutdown between them.
 */
#include "app/win32/main_frame.h"

#include "app/log_document.h"
#include "app/resources.h"
#include "app/win32/log_view.h"
#include "app/win32/wide_text.h"

namespace {

constexpr unsigned kStatePaneId = 0xE810;  // the session's state pane (no command of the menu)
// Pane positions, which must match the order of the ids in OnCreate.
constexpr int kMessagePane = 0;
constexpr int kStatePane = 1;
constexpr int kFirstKeyPane = 2;
// Same order as the Caps, Num and Scroll panes; OnIdle pairs them by index.
constexpr UINT kKeys[] = {VK_CAPITAL, VK_NUMLOCK, VK_SCROLL};

std::wstring Resource(unsigned id) { return win32ui::FromUtf8(res::LoadString(id)); }

}  // namespace

CMainFrame::CMainFrame(platform::DesktopServices& desktop)
    : logic_(desktop, *this),
      m_nLogLines(logic_.m_nLogLines),
      m_debugger(logic_.m_debugger),
      m_client(logic_.m_client) {}

CMainFrame::~CMainFrame() {
    // First, so that no further tick is posted to a session that is about to close.
    pollTimer_.Stop();
    // What is still queued runs now, while every member is alive; then the thread ends, the
    // application's pointers are cleared and the client goes.
    logic_.SessionAssembly().Close();
    // The target set by SetActiveView holds a plain document pointer, so it is dropped before the
    // view and document are let go.
    logic_.SetLogTarget(nullptr);
    logic_.SetLogLineListener(nullptr);
    // The pointer is taken out under the lock and deleted after it, so GetActiveView already
    // returns null and the view's destructor does not run with viewMutex_ held.
    CVevazIdezovView* view = nullptr;
    {
        std::lock_guard lock(viewMutex_);
        view = view_;
        view_ = nullptr;
        document_ = nullptr;
    }
    delete view;
    DestroyWindow();
    // The icons were loaded without LR_SHARED, so they are ours to destroy, once the window that
    // shows them is gone.
    if (icon_ != nullptr) ::DestroyIcon(icon_);
    if (smallIcon_ != nullptr) ::DestroyIcon(smallIcon_);
}

// ---- Creation -----------------------------------------------------------------------------------

BOOL CMainFrame::PreCreateWindow(CREATESTRUCTW& cs) {
    if (!CFrameWnd::PreCreateWindow(cs)) return FALSE;
    // Set after the base call, so these values override whatever it chose.
    cs.x = 0;
    cs.y = 0;
    cs.cx = 500;
    cs.cy = 250;
    return TRUE;
}

HMENU CMainFrame::BuildMenu() const {
    HMENU bar = ::CreateMenu();
    for (const res::MenuPopup& popup : res::MainMenu()) {
        HMENU items = ::CreatePopupMenu();
        for (const res::MenuItem& item : popup.items)
            ::AppendMenuW(items, MF_STRING, item.command, win32ui::FromUtf8(item.text).c_str());
        ::AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(items), win32ui::FromUtf8(popup.title).c_str());
    }
    return bar;
}

BOOL CMainFrame::LoadFrame(unsigned resourceId) {
    if (resourceId != res::IDR_MAINFRAME) return FALSE;
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    icon_ = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(res::IDR_MAINFRAME), IMAGE_ICON, 32, 32, 0));
    smallIcon_ =
        static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(res::IDR_MAINFRAME), IMAGE_ICON, 16, 16, 0));
    if (!CreateFrame(Resource(res::AFX_IDS_APP_TITLE), BuildMenu(), icon_, smallIcon_)) return FALSE;
    // Needs the finished window, because it finds the menu through the window's handle.
    UpdateCommandUI();
    return TRUE;
}

int CMainFrame::OnCreate(const CREATESTRUCTW& cs) {
    if (CFrameWnd::OnCreate(cs) == -1) return -1;
    if (!m_wndStatusBar.Create(GetSafeHwnd(), res::ID_VIEW_STATUS_BAR)) return -1;
    // Refreshed before its text is read for the state pane below.
    logic_.RefreshStatus();
    // The three lists run in parallel: entry i of each describes pane i, so a new pane needs an
    // entry in all of them as well as a look at the pane constants.
    const std::vector<unsigned> ids = {res::ID_SEPARATOR, kStatePaneId, res::ID_INDICATOR_CAPS, res::ID_INDICATOR_NUM,
                                       res::ID_INDICATOR_SCRL};
    const std::vector<std::wstring> texts = {
        Resource(res::AFX_IDS_IDLEMESSAGE), win32ui::FromNarrow(logic_.Status().text), Resource(res::ID_INDICATOR_CAPS),
        Resource(res::ID_INDICATOR_NUM), Resource(res::ID_INDICATOR_SCRL)};
    // The state pane is wide enough for its usual texts from the start.
    const std::vector<std::wstring> widest = {L"", L"KESTRIX not responding - retrying", L"", L"", L""};
    if (!m_wndStatusBar.SetIndicators(ids, texts, widest)) return -1;
    // Sets the key panes from the keys' present state instead of waiting for the first idle call.
    OnIdle();
    return 0;
}

void CMainFrame::SetActiveView(DocumentView* activeView) {
    // A null view, or one of another type, gives null here and detaches the log: no document, no
    // log target, no view window.
    auto* view = dynamic_cast<CVevazIdezovView*>(activeView);
    CVevazIdezovDoc* document = view != nullptr ? view->GetDocument() : nullptr;
    {
        // The lock covers just the two pointers that the getters read; logic_ is called after it
        // is released.
        std::lock_guard lock(viewMutex_);
        view_ = view;
        document_ = document;
    }
    if (document != nullptr)
        logic_.SetLogTarget([document](std::string line) { document->AddLine(std::move(line)); });
    else
        logic_.SetLogTarget(nullptr);
    SetViewWindow(view != nullptr ? view->GetSafeHwnd() : nullptr);
    RecalcLayout();
}

CVevazIdezovView* CMainFrame::GetActiveView() const {
    std::lock_guard lock(viewMutex_);
    return view_;
}

CVevazIdezovDoc* CMainFrame::GetActiveDocument() const {
    std::lock_guard lock(viewMutex_);
    return document_;
}

// ---- Commands -----------------------------------------------------------------------------------

void CMainFrame::SetAppCommandRouter(std::function<bool(unsigned)> router) { appRouter_ = std::move(router); }

bool CMainFrame::IsKnownCommand(unsigned id) const {
    // New and About belong to the application, so they count as known only once a router has been
    // set.
    return MainFrameLogic::IsFrameCommand(id) || (appRouter_ && (id == res::ID_FILE_NEW || id == res::ID_APP_ABOUT));
}

bool CMainFrame::IsCommandEnabled(unsigned id) const {
    if (!MainFrameLogic::IsFrameCommand(id)) return IsKnownCommand(id);
    return logic_.IsFrameCommandEnabled(id);
}

bool CMainFrame::OnCmdMsg(unsigned id) {
    if (!IsKnownCommand(id) || !IsCommandEnabled(id)) return false;
    // What logic_ does not execute goes to the application's router.
    if (!logic_.ExecuteFrameCommand(id) && appRouter_) appRouter_(id);
    return true;
}

BOOL CMainFrame::OnCommand(unsigned id) {
    if (!IsKnownCommand(id)) return FALSE;
    OnCmdMsg(id);  // a disabled command is not run
    // TRUE for a disabled command too: it is known here, so it counts as handled although nothing
    // ran.
    return TRUE;
}

void CMainFrame::RunWindowCommand(unsigned id) {
    if (id == res::ID_APP_EXIT)
        PostClose();
    else if (id == res::ID_VIEW_STATUS_BAR)
        OnStatusBarToggle();
    // ID_VIEW_TOOLBAR: there is no tool bar, nothing changes
}

// Runs the same step for each popup that opening it would, so the menu's states are right even
// while it is closed.
void CMainFrame::UpdateCommandUI() {
    HMENU bar = ::GetMenu(GetSafeHwnd());
    if (bar == nullptr) return;
    for (int i = 0, popups = ::GetMenuItemCount(bar); i < popups; ++i) {
        HMENU popup = ::GetSubMenu(bar, i);
        if (popup != nullptr) OnInitMenuPopup(popup);
    }
}

void CMainFrame::OnInitMenuPopup(HMENU popup) {
    for (int i = 0, count = ::GetMenuItemCount(popup); i < count; ++i) {
        const UINT id = ::GetMenuItemID(popup, i);
        // GetMenuItemID gives -1 for an item that opens a submenu; it has no command to enable.
        if (id == static_cast<UINT>(-1)) continue;
        ::EnableMenuItem(popup, id, MF_BYCOMMAND | (IsCommandEnabled(id) ? MF_ENABLED : MF_GRAYED));
        if (id == res::ID_VIEW_STATUS_BAR)
            ::CheckMenuItem(popup, id, MF_BYCOMMAND | (StatusBarVisible() ? MF_CHECKED : MF_UNCHECKED));
    }
}

std::vector<CMainFrame::MenuEntry> CMainFrame::MenuEntries() {
    // The entries are read back from the real menu, so its grey and check marks are refreshed
    // first.
    UpdateCommandUI();
    std::vector<MenuEntry> entries;
    HMENU bar = ::GetMenu(GetSafeHwnd());
    if (bar == nullptr) return entries;
    auto text = [](HMENU menu, UINT position) {
        wchar_t buffer[256] = {};
        ::GetMenuStringW(menu, position, buffer, 256, MF_BYPOSITION);
        return win32ui::ToUtf8(buffer);
    };
    for (int i = 0, popups = ::GetMenuItemCount(bar); i < popups; ++i) {
        HMENU popup = ::GetSubMenu(bar, i);
        if (popup == nullptr) continue;
        const std::string title = text(bar, static_cast<UINT>(i));
        for (int j = 0, count = ::GetMenuItemCount(popup); j < count; ++j) {
            MenuEntry entry;
            entry.popup = title;
            entry.text = text(popup, static_cast<UINT>(j));
            entry.command = ::GetMenuItemID(popup, j);
            const UINT state = ::GetMenuState(popup, static_cast<UINT>(j), MF_BYPOSITION);
            entry.enabled = (state & (MF_GRAYED | MF_DISABLED)) == 0;
            entry.checked = (state & MF_CHECKED) != 0;
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

void CMainFrame::OnMenuSelect(unsigned id, bool popup, bool closed) {
    // Closing the menu, pointing at a popup or at an item without a prompt brings the idle message
    // back.
    if (closed || popup || res::Prompt(id).empty())
        SetMessageText(Resource(res::AFX_IDS_IDLEMESSAGE));
    else
        SetMessageText(win32ui::FromUtf8(res::Prompt(id)));
}

void CMainFrame::OnStatusBarToggle() {
    m_wndStatusBar.Show(!m_wndStatusBar.IsVisible());
    // The layout is worked out again because the bar's space has been freed or taken; the update
    // after it sets the menu's check mark.
    RecalcLayout();
    UpdateCommandUI();
}

void CMainFrame::OnSnapshotChanged() {
    // Done before the early return, because commands can change between enabled and disabled while
    // the status stays the same.
    UpdateCommandUI();
    if (!logic_.RefreshStatus()) return;
    m_wndStatusBar.SetPaneText(kStatePane, win32ui::FromNarrow(logic_.Status().text));
    if (statusListener_) statusListener_();
}

// ---- Timer --------------------------------------------------------------------------------------

void CMainFrame::StartPollTimer() {
    // The callback just posts a tick through logic_. The timer is bound to the window's handle, so
    // the window must exist by now.
    pollTimer_.Start(GetSafeHwnd(), kPollTimerId, kPollPeriodMs, [this] { logic_.PostTick(); });
}

// ---- Status bar ---------------------------------------------------------------------------------

std::wstring CMainFrame::MessageText() const { return m_wndStatusBar.GetPaneText(kMessagePane); }

void CMainFrame::SetMessageText(const std::wstring& text) { m_wndStatusBar.SetPaneText(kMessagePane, text); }

void CMainFrame::ShowMessageText(const std::string& text) { SetMessageText(win32ui::FromNarrow(text)); }

std::wstring CMainFrame::StateText() const { return m_wndStatusBar.GetPaneText(kStatePane); }

std::vector<std::wstring> CMainFrame::PaneTexts() const {
    std::vector<std::wstring> texts;
    // 2 + 3 = 5 panes: message, state and the three keys.
    for (int i = 0; i < kFirstKeyPane + 3; ++i) texts.push_back(m_wndStatusBar.GetPaneText(i));
    return texts;
}

void CMainFrame::OnIdle() {
    // A key-state pane shows its text while its key is on.
    for (int i = 0; i < 3; ++i)
        m_wndStatusBar.SetPaneEnabled(kFirstKeyPane + i, (::GetKeyState(static_cast<int>(kKeys[i])) & 1) != 0);
}

bool CMainFrame::PreTranslateMessage(MSG& message) {
    CVevazIdezovView* view = GetActiveView();
    // Lets the view's find box have its keys before the message is dispatched; without a view
    // nothing is taken.
    return view != nullptr && view->PreTranslateMessage(message);
}

// ---- Closing ------------------------------------------------------------------------------------

void CMainFrame::OnClose() {
    // False on the first pass, which starts the shutdown and leaves the window open. CloseNow
    // comes back here for the second pass, and once the close is accepted the base class closes
    // the window.
    if (logic_.CloseAccepted()) {
        CFrameWnd::OnClose();  // the window goes; the message loop ends with it
        return;
    }
    // No more ticks are wanted once closing has begun.
    pollTimer_.Stop();
    if (closeListener_) closeListener_();
    // StopDebugging on the session thread first; CloseNow closes the window when it has run.
    logic_.BeginClose();
}

void CMainFrame::CloseNow() { OnClose(); }

// Covers a window destroyed without passing through OnClose; the timer is bound to its handle.
void CMainFrame::OnDestroy() { pollTimer_.Stop(); }
