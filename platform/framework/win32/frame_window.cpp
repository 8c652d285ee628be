#include "platform/framework/win32/frame_window.h"

#include "platform/framework/win32/win32_desktop.h"

namespace {

constexpr wchar_t kFrameClass[] = L"PontivaFrame";

}  // namespace

CFrameWnd::CFrameWnd() = default;

CFrameWnd::~CFrameWnd() {
    if (window_ != nullptr && ::IsWindow(window_)) {
        quitOnDestroy_ = false;  // a frame that goes with its owner ends no loop
        ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        ::DestroyWindow(window_);
    }
}

BOOL CFrameWnd::PreCreateWindow(CREATESTRUCTW& cs) {
    cs.style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    cs.x = CW_USEDEFAULT;
    cs.y = CW_USEDEFAULT;
    cs.cx = CW_USEDEFAULT;
    cs.cy = CW_USEDEFAULT;
    return TRUE;
}

BOOL CFrameWnd::CreateFrame(const std::wstring& title, HMENU menu, HICON icon, HICON smallIcon) {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_DBLCLKS;
    windowClass.lpfnWndProc = &CFrameWnd::StaticWindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kFrameClass;
    ::RegisterClassExW(&windowClass);  // fails harmlessly when the class exists

    CREATESTRUCTW cs{};
    cs.hInstance = instance;
    cs.hMenu = menu;
    cs.lpszName = title.c_str();
    cs.lpszClass = kFrameClass;
    if (!PreCreateWindow(cs)) {
        if (menu != nullptr) ::DestroyMenu(menu);
        return FALSE;
    }
    HWND window = ::CreateWindowExW(cs.dwExStyle, kFrameClass, title.c_str(), cs.style, cs.x, cs.y, cs.cx, cs.cy,
                                    nullptr, menu, instance, this);
    if (window == nullptr) return FALSE;  // a failed creation destroys the menu with the window
    if (icon != nullptr) ::SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    if (smallIcon != nullptr) ::SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon));
    return TRUE;
}

LRESULT CALLBACK CFrameWnd::StaticWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        auto* frame = static_cast<CFrameWnd*>(create->lpCreateParams);
        frame->window_ = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(frame));
    }
    auto* frame = reinterpret_cast<CFrameWnd*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (frame == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
    const LRESULT result = frame->WindowProc(message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        frame->window_ = nullptr;
        if (frame->quitOnDestroy_) ::PostQuitMessage(0);
    }
    return result;
}

LRESULT CFrameWnd::Default(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::DefWindowProcW(window_, message, wParam, lParam);
}

LRESULT CFrameWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE: return OnCreate(*reinterpret_cast<CREATESTRUCTW*>(lParam)) == -1 ? -1 : 0;
        case WM_CLOSE: OnClose(); return 0;
        case WM_DESTROY: OnDestroy(); return 0;
        case WM_SIZE: RecalcLayout(); return 0;
        case WM_COMMAND:
            if (OnCommand(LOWORD(wParam))) return 0;
            break;
        case WM_INITMENUPOPUP:
            if (HIWORD(lParam) == 0) OnInitMenuPopup(reinterpret_cast<HMENU>(wParam));
            return 0;
        case WM_MENUSELECT: {
            const UINT flags = HIWORD(wParam);
            const bool closed = flags == 0xFFFF && lParam == 0;
            OnMenuSelect(LOWORD(wParam), (flags & MF_POPUP) != 0, closed);
            return 0;
        }
        case WM_SETCURSOR:
            if (win32::Win32DesktopServices::WaitCursorShown()) {
                ::SetCursor(::LoadCursorW(nullptr, MAKEINTRESOURCEW(32514)));  // IDC_WAIT
                return TRUE;
            }
            break;
        case WM_SETFOCUS:
            if (viewWindow_ != nullptr) ::SetFocus(viewWindow_);
            return 0;
        default: break;
    }
    return Default(message, wParam, lParam);
}

int CFrameWnd::OnCreate(const CREATESTRUCTW&) { return 0; }

void CFrameWnd::OnClose() { DestroyWindow(); }

BOOL CFrameWnd::OnCommand(unsigned) { return FALSE; }

void CFrameWnd::OnInitMenuPopup(HMENU) {}

void CFrameWnd::OnMenuSelect(unsigned, bool, bool) {}

void CFrameWnd::OnDestroy() {}

void CFrameWnd::ShowWindow(int showCommand) {
    if (window_ != nullptr) ::ShowWindow(window_, showCommand);
}

void CFrameWnd::UpdateWindow() {
    if (window_ != nullptr) ::UpdateWindow(window_);
}

void CFrameWnd::SetWindowText(const std::wstring& text) {
    if (window_ != nullptr) ::SetWindowTextW(window_, text.c_str());
}

std::wstring CFrameWnd::GetWindowText() const {
    if (window_ == nullptr) return {};
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window_)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(window_, text.data(), static_cast<int>(text.size()))));
    return text;
}

void CFrameWnd::PostClose() {
    if (window_ != nullptr) ::PostMessageW(window_, WM_CLOSE, 0, 0);
}

void CFrameWnd::DestroyWindow() {
    if (window_ != nullptr) ::DestroyWindow(window_);
}

void CFrameWnd::RecalcLayout() {
    if (window_ == nullptr) return;
    m_wndStatusBar.Reposition();
    RECT client{};
    ::GetClientRect(window_, &client);
    const int bottom = client.bottom - m_wndStatusBar.Height();
    if (viewWindow_ != nullptr) ::MoveWindow(viewWindow_, 0, 0, client.right, bottom > 0 ? bottom : 0, TRUE);
}
