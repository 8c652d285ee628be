// CStatusBar: the framework's status bar on the system's status control: a message pane that
// takes the room left over, then fixed panes sized to their widest text, from left to right.
//
// Threads: GUI thread only.
#pragma once

#include "platform/framework/win32/windows_api.h"

#include <string>
#include <vector>

#include "platform/framework/win_types.h"

namespace win32 {

class CStatusBar {
public:
    CStatusBar() = default;
    ~CStatusBar();
    CStatusBar(const CStatusBar&) = delete;
    CStatusBar& operator=(const CStatusBar&) = delete;

    // Creates the bar as a visible child aligned to the bottom of `parent`, with control id `id`.
    BOOL Create(HWND parent, unsigned id);
    // The panes, in order; pane 0 is the message pane. `widest` gives, for each fixed pane, the
    // longest text it must show whole (its own text when empty).
    BOOL SetIndicators(const std::vector<unsigned>& ids, const std::vector<std::wstring>& texts,
                       const std::vector<std::wstring>& widest = {});
    // A fixed pane grows (never shrinks) to show its text whole.
    void SetPaneText(int index, const std::wstring& text);
    // The pane's text as it was last set (what the bar shows).
    std::wstring GetPaneText(int index) const;
    int CommandToIndex(unsigned id) const;
    // Greys a pane's text (a key-state indicator whose key is off shows none).
    void SetPaneEnabled(int index, bool enabled);

    HWND GetSafeHwnd() const { return window_; }
    bool IsVisible() const;
    void Show(bool visible);
    int Height() const;
    // Follows the parent's new size.
    void Reposition();

private:
    void Layout();
    int TextWidth(const std::wstring& text) const;

    HWND window_ = nullptr;
    std::vector<unsigned> ids_;
    std::vector<std::wstring> texts_;
    std::vector<bool> enabled_;
    std::vector<int> widths_;  // fixed panes' widths; 0 for the message pane
};

}  // namespace win32
