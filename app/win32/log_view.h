// CVevazIdezovView: the scrolling view of the log, on Win32. It draws the document's lines, oldest
// first, from y = 10 at x = 10, one character height apart, in the log font (Tahoma, 12 pixels,
// medium weight). The scrollable area is m_nTotalWidth by m_nTotalHeight pixels; on every update
// it grows to hold all lines and the view scrolls to its end, so the newest line is visible; the
// width grows to the widest line drawn so far, so a long line can be scrolled to. Painting draws
// only the lines that meet the area being painted; the document's lock is held only to copy them.
//
// For the reader: whole lines are selected with the mouse (Shift extends) and the keyboard (Shift
// with the arrows and the page keys, Ctrl+A); Ctrl+C copies the selection, "Copy all" every line;
// Ctrl+F opens the find box, F3 and Shift+F3 find the next and previous match; "Save log as..."
// writes the log to a file. The view's context menu offers all of them.
//
// Threads: the GUI thread; QueueUpdate and OnViewThread from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "app/log_document_view.h"
#include "platform/framework/document_view.h"
#include "platform/framework/win32/gui_thread_queue.h"
#include "platform/framework/win32/scroll_view.h"

class CVevazIdezovDoc;

class CVevazIdezovView : public CScrollView, public DocumentView, public LogDocumentView {
public:
    // The view's own commands (its context menu).
    static constexpr unsigned kCopy = 0xE122;  // the framework's copy command
    static constexpr unsigned kCopyAll = 0xE8F0;
    static constexpr unsigned kSelectAll = 0xE12A;  // the framework's select-all command
    static constexpr unsigned kFind = 0xE124;       // the framework's find command
    static constexpr unsigned kFindNext = 0xE8F1;
    static constexpr unsigned kFindPrevious = 0xE8F2;
    static constexpr unsigned kSaveLogAs = 0xE8F3;

    // Shows `document` (not owned; it must outlive the view) as a child of `parent` and registers
    // with it.
    CVevazIdezovView(CVevazIdezovDoc* document, HWND parent);
    ~CVevazIdezovView() override;

    CVevazIdezovDoc* GetDocument() const { return document_; }

    // Sets the extent to 100 by 100, then updates.
    void OnInitialUpdate() override;
    // Recomputes the extent from the number of lines, sets the scroll sizes, scrolls to the end
    // and repaints.
    void OnUpdate() override;
    void QueueUpdate() override;
    bool OnViewThread() const override { return gui_.OnGuiThread(); }

    int CharHeight() const { return charHeight_; }

    // ---- Selection, copy, find, save (lines by their sequence numbers)
    bool HasSelection() const { return hasSelection_; }
    void Select(std::uint64_t anchor, std::uint64_t caret);
    void SelectAll();
    void ClearSelection();
    // The selected lines joined by "\r\n".
    std::wstring SelectedText() const;
    void Copy();
    void CopyAll();
    // Finds `text` (letters A-Z without regard to case) in the line after the caret's, or before
    // it when `forward` is false, going round the log's ends; selects the line and scrolls to it.
    bool Find(const std::string& text, bool forward = true);
    // Writes every line held, each ended by "\r\n", to `path` (replaced as a whole, or left as it
    // was). False when that failed.
    bool SaveLog(const std::wstring& path) const;
    void RunViewCommand(unsigned id);
    // The find box's keys (from the message loop).
    bool PreTranslateMessage(MSG& message);

    std::int32_t m_nTotalWidth = 0;   // 100 from the first initial update on; grows to the widest line drawn
    std::int32_t m_nTotalHeight = 0;  // 100 at each initial update, then it only grows
    HFONT m_font = nullptr;

protected:
    void OnDraw(HDC dc) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    // The line (sequence number) under a point of the client area, limited to the lines held.
    std::uint64_t LineAt(int y) const;
    void MoveCaret(std::uint64_t line, bool extend);
    void EnsureVisible(std::uint64_t line);
    void ShowContextMenu(POINT screen);
    void OpenFindBox();
    void SaveLogAs();
    void SetClipboardText(const std::wstring& text);

    CVevazIdezovDoc* document_;
    win32::GuiThreadQueue gui_;
    std::atomic<bool> updateQueued_{false};
    int charHeight_ = 12;
    bool hasSelection_ = false;
    std::uint64_t anchor_ = 0;
    std::uint64_t caret_ = 0;
    bool dragging_ = false;
    std::string findText_;
    HWND findBox_ = nullptr;
    UINT findMessage_ = 0;
    struct FindState;
    FindState* find_ = nullptr;
};
