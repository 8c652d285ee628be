#include "platform/framework/win32/scroll_view.h"

#include <algorithm>

namespace {

constexpr wchar_t kViewClass[] = L"PontivaScrollView";

}  // namespace

CScrollView::~CScrollView() {
    if (window_ != nullptr && ::IsWindow(window_)) {
        ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        ::DestroyWindow(window_);
    }
}

BOOL CScrollView::Create(HWND parent, unsigned id) {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = &CScrollView::StaticWindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = kViewClass;
    ::RegisterClassExW(&windowClass);
    window_ = ::CreateWindowExW(WS_EX_CLIENTEDGE, kViewClass, L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL, 0,
                                0, 0, 0, parent, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), instance, this);
    if (window_ == nullptr) return FALSE;
    UpdateBars();
    return TRUE;
}

LRESULT CALLBACK CScrollView::StaticWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* view = static_cast<CScrollView*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        view->window_ = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(view));
    }
    auto* view = reinterpret_cast<CScrollView*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (view == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
    const LRESULT result = view->WindowProc(message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        view->window_ = nullptr;
    }
    return result;
}

LRESULT CScrollView::Default(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::DefWindowProcW(window_, message, wParam, lParam);
}

void CScrollView::SetScrollSizes(SIZE total) {
    total_ = total;
    UpdateBars();
}

void CScrollView::UpdateBars() {
    if (window_ == nullptr) return;
    RECT client{};
    ::GetClientRect(window_, &client);
    const int widths[2] = {static_cast<int>(total_.cy), static_cast<int>(total_.cx)};
    const int pages[2] = {static_cast<int>(client.bottom), static_cast<int>(client.right)};
    const int bars[2] = {SB_VERT, SB_HORZ};
    LONG* positions[2] = {&position_.y, &position_.x};
    for (int i = 0; i < 2; ++i) {
        SCROLLINFO info{};
        info.cbSize = sizeof info;
        info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
        info.nMin = 0;
        info.nMax = std::max(widths[i] - 1, 0);
        info.nPage = static_cast<UINT>(std::max(pages[i], 0));
        const int largest = std::max(widths[i] - std::max(pages[i], 0), 0);
        *positions[i] = std::clamp<LONG>(*positions[i], 0, largest);
        info.nPos = *positions[i];
        ::SetScrollInfo(window_, bars[i], &info, TRUE);
    }
}

void CScrollView::ScrollToPosition(POINT position) {
    position_ = position;
    UpdateBars();  // limits the position to what each bar allows
    Invalidate();
}

void CScrollView::Invalidate() {
    if (window_ != nullptr) ::InvalidateRect(window_, nullptr, TRUE);
}

int CScrollView::ScrollTarget(int bar, WORD request) const {
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    ::GetScrollInfo(window_, bar, &info);
    const int total = bar == SB_VERT ? total_.cy : total_.cx;
    const int page = std::max(total / 10, 1);
    const int line = std::max(page / 10, 1);
    int target = info.nPos;
    switch (request) {
        case SB_LINEUP: target -= line; break;
        case SB_LINEDOWN: target += line; break;
        case SB_PAGEUP: target -= page; break;
        case SB_PAGEDOWN: target += page; break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: target = info.nTrackPos; break;
        case SB_TOP: target = 0; break;
        case SB_BOTTOM: target = total; break;
        default: break;
    }
    return target;
}

void CScrollView::OnPaint() {
    PAINTSTRUCT paint{};
    HDC dc = ::BeginPaint(window_, &paint);
    ::SetViewportOrgEx(dc, -position_.x, -position_.y, nullptr);
    OnDraw(dc);
    ::EndPaint(window_, &paint);
}

LRESULT CScrollView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT: OnPaint(); return 0;
        case WM_SIZE: UpdateBars(); return 0;
        case WM_VSCROLL: {
            POINT target = position_;
            target.y = ScrollTarget(SB_VERT, LOWORD(wParam));
            ScrollToPosition(target);
            return 0;
        }
        case WM_HSCROLL: {
            POINT target = position_;
            target.x = ScrollTarget(SB_HORZ, LOWORD(wParam));
            ScrollToPosition(target);
            return 0;
        }
        case WM_MOUSEWHEEL: {
            const int notches = GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA;
            POINT target = position_;
            target.y -= notches * 3 * std::max(static_cast<int>(total_.cy) / 100, 1);
            ScrollToPosition(target);
            return 0;
        }
        default: break;
    }
    return Default(message, wParam, lParam);
}
