#include "platform/framework/win32/status_bar.h"

#include <commctrl.h>

#include <algorithm>

namespace win32 {

namespace {

constexpr int kPanePadding = 8;  // pixels around a pane's text, borders included

}  // namespace

CStatusBar::~CStatusBar() {
    if (window_ != nullptr && ::IsWindow(window_)) ::DestroyWindow(window_);
}

BOOL CStatusBar::Create(HWND parent, unsigned id) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES};
    ::InitCommonControlsEx(&controls);
    window_ =
        ::CreateWindowExW(0, STATUSCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE | CCS_BOTTOM, 0, 0, 0, 0, parent,
                          reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), ::GetModuleHandleW(nullptr), nullptr);
    return window_ != nullptr ? TRUE : FALSE;
}

int CStatusBar::TextWidth(const std::wstring& text) const {
    HDC dc = ::GetDC(window_);
    auto* font = reinterpret_cast<HFONT>(::SendMessageW(window_, WM_GETFONT, 0, 0));
    HGDIOBJ old = font != nullptr ? ::SelectObject(dc, font) : nullptr;
    SIZE size{};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    if (old != nullptr) ::SelectObject(dc, old);
    ::ReleaseDC(window_, dc);
    return size.cx;
}

BOOL CStatusBar::SetIndicators(const std::vector<unsigned>& ids, const std::vector<std::wstring>& texts,
                               const std::vector<std::wstring>& widest) {
    if (window_ == nullptr || ids.empty() || ids.size() != texts.size()) return FALSE;
    ids_ = ids;
    texts_ = texts;
    enabled_.assign(ids.size(), true);
    widths_.assign(ids.size(), 0);
    for (std::size_t i = 1; i < ids.size(); ++i) {
        const std::wstring& longest = i < widest.size() && !widest[i].empty() ? widest[i] : texts[i];
        widths_[i] = std::max(TextWidth(longest), TextWidth(texts[i])) + 2 * kPanePadding;
    }
    Layout();
    for (std::size_t i = 0; i < texts_.size(); ++i) SetPaneText(static_cast<int>(i), texts_[i]);
    return TRUE;
}

void CStatusBar::Layout() {
    if (window_ == nullptr || ids_.empty()) return;
    RECT client{};
    ::GetClientRect(window_, &client);
    std::vector<int> rights(ids_.size());
    int right = client.right;
    for (std::size_t i = ids_.size(); i-- > 1;) {
        rights[i] = right;
        right -= widths_[i];
    }
    rights[0] = std::max(right, 0);
    if (rights.size() > 1) rights.back() = -1;  // the last pane reaches the bar's end
    ::SendMessageW(window_, SB_SETPARTS, rights.size(), reinterpret_cast<LPARAM>(rights.data()));
}

void CStatusBar::SetPaneText(int index, const std::wstring& text) {
    if (index < 0 || static_cast<std::size_t>(index) >= texts_.size()) return;
    texts_[index] = text;
    // A fixed pane grows to show a longer text whole; it never shrinks.
    if (index > 0) {
        const int needed = TextWidth(text) + 2 * kPanePadding;
        if (needed > widths_[index]) {
            widths_[index] = needed;
            Layout();
        }
    }
    const std::wstring shown = enabled_[index] ? text : std::wstring();
    ::SendMessageW(window_, SB_SETTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(shown.c_str()));
}

std::wstring CStatusBar::GetPaneText(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= texts_.size()) return {};
    return enabled_[index] ? texts_[index] : std::wstring();
}

int CStatusBar::CommandToIndex(unsigned id) const {
    const auto found = std::find(ids_.begin(), ids_.end(), id);
    return found == ids_.end() ? -1 : static_cast<int>(found - ids_.begin());
}

void CStatusBar::SetPaneEnabled(int index, bool enabled) {
    if (index < 0 || static_cast<std::size_t>(index) >= enabled_.size() || enabled_[index] == enabled) return;
    enabled_[index] = enabled;
    SetPaneText(index, texts_[index]);
}

bool CStatusBar::IsVisible() const { return window_ != nullptr && ::IsWindowVisible(window_); }

void CStatusBar::Show(bool visible) {
    if (window_ != nullptr) ::ShowWindow(window_, visible ? SW_SHOW : SW_HIDE);
}

int CStatusBar::Height() const {
    if (!IsVisible()) return 0;
    RECT rect{};
    ::GetWindowRect(window_, &rect);
    return rect.bottom - rect.top;
}

void CStatusBar::Reposition() {
    if (window_ == nullptr) return;
    ::SendMessageW(window_, WM_SIZE, 0, 0);
    Layout();
}

}  // namespace win32
