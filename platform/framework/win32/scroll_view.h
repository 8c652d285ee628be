// CScrollView: the framework's scrolling view on Win32: a child window of the frame with scroll
// bars over a logical area of the size the view sets (mapping mode text: one unit a pixel). The
// program draws in OnDraw with the scroll position already applied to the device context.
//
// Threads: GUI thread only.
#pragma once

#include "platform/framework/win32/windows_api.h"

#include "platform/framework/win_types.h"

class CScrollView {
public:
    CScrollView() = default;
    // Destroys the window if it still exists.
    virtual ~CScrollView();
    CScrollView(const CScrollView&) = delete;
    CScrollView& operator=(const CScrollView&) = delete;

    // Creates the view as a visible child of `parent` with control id `id`.
    BOOL Create(HWND parent, unsigned id);
    HWND GetSafeHwnd() const { return window_; }

    // The scrollable area; the page step is a tenth of it, the line step a tenth of the page
    // (the framework's defaults). A bar whose whole area is in view disappears.
    void SetScrollSizes(SIZE total);
    SIZE GetTotalSize() const { return total_; }
    // Scrolls to `position`, limited to the largest position each bar allows, and repaints.
    void ScrollToPosition(POINT position);
    POINT GetScrollPosition() const { return position_; }
    // Repaints the whole view.
    void Invalidate();

protected:
    // Draws the view; `dc`'s origin is moved by the scroll position.
    virtual void OnDraw(HDC dc) = 0;
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Default(UINT message, WPARAM wParam, LPARAM lParam);

private:
    static LRESULT CALLBACK StaticWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void UpdateBars();
    // The position after a scroll-bar request on `bar` (SB_VERT or SB_HORZ).
    int ScrollTarget(int bar, WORD request) const;
    void OnPaint();

    HWND window_ = nullptr;
    SIZE total_{100, 100};
    POINT position_{0, 0};
};
