/*
 * Draws the log as a scrolling list of text rows and lets the reader select, search, copy and save
 * them. QueueUpdate hands one OnUpdate to the GUI queue; OnUpdate resizes the scroll area, and
 * OnDraw then copies just the rows being painted. Selections are kept as the document's sequence
 * numbers, not as rows, so anchor_ and caret_ still name the same lines when the oldest number
 * held moves on. Mouse and keyboard input arrives in WindowProc, and menu choices go through
 * RunViewCommand.
 */
#include "app/win32/log_view.h"

#include <commdlg.h>

#include <algorithm>
#include <fstream>

#include "app/log_document.h"
#include "app/win32/wide_text.h"
#include "platform/ascii_case.h"

namespace {

constexpr unsigned kViewId = 0xE900;  // the framework's first pane
constexpr int kMargin = 10;

// An empty search text matches nothing. Each start position that leaves room for the whole of
// `wanted` is tried: "bc" in "abc" is compared at 0 and 1.
bool ContainsNoCase(std::string_view text, std::string_view wanted) {
    if (wanted.empty() || wanted.size() > text.size()) return false;
    for (std::size_t i = 0; i + wanted.size() <= text.size(); ++i)
        if (platform::EqualsNoCase(text.substr(i, wanted.size()), wanted)) return true;
    return false;
}

}  // namespace

// The find box is modeless and goes on using this structure and buffer after FindTextW has
// returned, so both live on the heap and not on the stack.
struct CVevazIdezovView::FindState {
    FINDREPLACEW dialog{};
    wchar_t text[256] = {};
};

CVevazIdezovView::CVevazIdezovView(CVevazIdezovDoc* document, HWND parent) : document_(document) {
    // A negative height asks for 12 pixels of character height without the internal leading, so
    // the row height can differ from 12 and is measured below.
    m_font = ::CreateFontW(-12, 0, 0, 0, FW_MEDIUM, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_MODERN | DEFAULT_PITCH, L"Tahoma");
    Create(parent, kViewId);
    if (HDC dc = ::GetDC(GetSafeHwnd())) {
        HGDIOBJ old = ::SelectObject(dc, m_font);
        TEXTMETRICW metrics{};
        ::GetTextMetricsW(dc, &metrics);
        // At least 1, because painting, hit testing and paging all divide by charHeight_.
        charHeight_ = std::max<int>(metrics.tmHeight, 1);
        ::SelectObject(dc, old);
        ::ReleaseDC(GetSafeHwnd(), dc);
    }
    findMessage_ = ::RegisterWindowMessageW(FINDMSGSTRINGW);
    // Registered last, when the font, the window and the row height are ready for an update.
    document_->AddView(this);
}

CVevazIdezovView::~CVevazIdezovView() {
    // Unregistered first, so the document no longer knows the view while its parts are taken down.
    // The find box goes before find_, whose memory it uses.
    document_->RemoveView(this);
    if (findBox_ != nullptr) ::DestroyWindow(findBox_);
    delete find_;
    if (m_font != nullptr) ::DeleteObject(m_font);
}

void CVevazIdezovView::OnInitialUpdate() {
    m_nTotalWidth = 100;
    m_nTotalHeight = 100;
    OnUpdate();
}

void CVevazIdezovView::OnUpdate() {
    // Cleared before the lines are counted: a line added after the count can then queue a new
    // update. Cleared afterwards, that line could go unseen until the next one arrives.
    updateQueued_.store(false);
    const auto lines = static_cast<std::int32_t>(document_->LineCount());
    // One spare row plus the top margin: 100 lines of 12 pixels give 101 * 12 + 10 = 1222. With 3
    // lines the sum is 58, and the 100 set by OnInitialUpdate stands.
    const std::int32_t height = (lines + 1) * charHeight_ + kMargin;
    m_nTotalHeight = std::max(m_nTotalHeight, height);
    SetScrollSizes({m_nTotalWidth, m_nTotalHeight});
    // The bar limits the position to its end: the newest line is at the bottom.
    ScrollToPosition({GetScrollPosition().x, m_nTotalHeight});
}

void CVevazIdezovView::QueueUpdate() {
    // The exchange lets one caller through until OnUpdate clears the flag, so a burst of new lines
    // costs one posted update, not one for each line.
    if (updateQueued_.exchange(true)) return;  // one is on its way
    gui_.Post([this] { OnUpdate(); });
}

void CVevazIdezovView::OnDraw(HDC dc) {
    RECT clip{};
    ::GetClipBox(dc, &clip);  // in the scrollable area's coordinates
    // With 12-pixel rows a clip top of 130 gives row (130 - 10) / 12 = 10. Inside the top margin
    // the result is held at 0.
    const int firstRow = std::max(0, static_cast<int>((clip.top - kMargin) / charHeight_));
    // The 2 extra rows cover those cut at the top and bottom edges: a clip from 141 to 191 touches
    // rows 10 to 15, which is 50 / 12 + 2 = 6.
    const int rows = static_cast<int>((clip.bottom - clip.top) / charHeight_) + 2;
    const CVevazIdezovDoc::LineRange range =
        document_->CopyRows(static_cast<std::size_t>(firstRow), static_cast<std::size_t>(rows));
    HGDIOBJ old = ::SelectObject(dc, m_font);
    ::SetBkMode(dc, TRANSPARENT);
    // The caret may lie above or below the anchor, so the two are put in order before the
    // comparison.
    const std::uint64_t selFirst = std::min(anchor_, caret_);
    const std::uint64_t selLast = std::max(anchor_, caret_);
    int widest = m_nTotalWidth;
    for (std::size_t i = 0; i < range.lines.size(); ++i) {
        // The range starts at its own sequence number, which is what the selection is compared
        // with; the row is used for the position alone.
        const std::uint64_t number = range.first + i;
        const int y = kMargin + (firstRow + static_cast<int>(i)) * charHeight_;
        const std::wstring text = win32ui::FromNarrow(range.lines[i]);
        SIZE size{};
        ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
        const bool selected = hasSelection_ && number >= selFirst && number <= selLast;
        if (selected) {
            RECT band{kMargin, y, kMargin + size.cx, y + charHeight_};
            ::FillRect(dc, &band, ::GetSysColorBrush(COLOR_HIGHLIGHT));
            ::SetTextColor(dc, ::GetSysColor(COLOR_HIGHLIGHTTEXT));
        } else {
            ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
        }
        ::TextOutW(dc, kMargin, y, text.c_str(), static_cast<int>(text.size()));
        // A margin on both sides: a text 300 pixels wide asks for an area of 320.
        widest = std::max(widest, static_cast<int>(size.cx) + 2 * kMargin);
    }
    ::SelectObject(dc, old);
    if (widest > m_nTotalWidth) {
        // A longer line than any before: the area widens so it can be scrolled to.
        m_nTotalWidth = widest;
        // Posted, so the scroll sizes are not changed in the middle of this painting.
        gui_.Post([this] { SetScrollSizes({m_nTotalWidth, m_nTotalHeight}); });
    }
}

// ---- Selection ----------------------------------------------------------------------------------

std::uint64_t CVevazIdezovView::LineAt(int y) const {
    const CVevazIdezovDoc::Extent held = document_->Numbers();
    // Must come first: with no lines, held.end - 1 below would lie before held.first, or wrap
    // round at zero.
    if (held.end == held.first) return held.first;
    // Turns a client position into a row: y 40 with the view scrolled by 100 gives (140 - 10) / 12
    // = 10. Points above the first row count as row 0, points below the last as the newest line.
    const int row = std::max<LONG>(0, (y + GetScrollPosition().y - kMargin) / charHeight_);
    return std::min<std::uint64_t>(held.first + static_cast<std::uint64_t>(row), held.end - 1);
}

void CVevazIdezovView::Select(std::uint64_t anchor, std::uint64_t caret) {
    anchor_ = anchor;
    caret_ = caret;
    // In an empty log there is nothing to select, so the flag stays false whatever numbers were
    // passed.
    hasSelection_ = document_->Numbers().end > document_->Numbers().first;
    Invalidate();
}

void CVevazIdezovView::SelectAll() {
    const CVevazIdezovDoc::Extent held = document_->Numbers();
    if (held.end == held.first) return;
    Select(held.first, held.end - 1);
}

void CVevazIdezovView::ClearSelection() {
    // The old anchor and caret stay as they are; MoveCaret checks this flag before it extends from
    // them.
    hasSelection_ = false;
    Invalidate();
}

std::wstring CVevazIdezovView::SelectedText() const {
    if (!hasSelection_) return {};
    const std::uint64_t first = std::min(anchor_, caret_);
    const std::uint64_t last = std::max(anchor_, caret_);
    const CVevazIdezovDoc::LineRange range = document_->CopyLines(first, static_cast<std::size_t>(last - first + 1));
    std::wstring text;
    for (std::size_t i = 0; i < range.lines.size(); ++i) {
        if (i > 0) text += L"\r\n";
        text += win32ui::FromNarrow(range.lines[i]);
    }
    return text;
}

void CVevazIdezovView::SetClipboardText(const std::wstring& text) {
    // Opening fails while another window has the clipboard open; the copy is then dropped without
    // a message.
    if (!::OpenClipboard(GetSafeHwnd())) return;
    ::EmptyClipboard();
    // The terminating null is counted and copied, as CF_UNICODETEXT requires: "ab" takes 3 * 2 = 6
    // bytes.
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    // SetClipboardData wants movable memory.
    if (HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes)) {
        std::copy_n(text.c_str(), text.size() + 1, static_cast<wchar_t*>(::GlobalLock(memory)));
        ::GlobalUnlock(memory);
        // On success the system owns the memory and it must not be freed here; on failure it is
        // still ours.
        if (::SetClipboardData(CF_UNICODETEXT, memory) == nullptr) ::GlobalFree(memory);
    }
    ::CloseClipboard();
}

void CVevazIdezovView::Copy() {
    if (hasSelection_) SetClipboardText(SelectedText());
}

void CVevazIdezovView::CopyAll() {
    std::wstring text;
    for (const std::string& line : document_->Lines()) {
        text += win32ui::FromNarrow(line);
        text += L"\r\n";
    }
    SetClipboardText(text);
}

// Scrolls by the least that shows the line with a margin beside it, and not at all when it is
// fully visible. For the 21st line held, with 12-pixel rows and a client height of 100 at position
// 0, top is 250 and the new position 250 + 12 - 100 + 10 = 172.
void CVevazIdezovView::EnsureVisible(std::uint64_t line) {
    const CVevazIdezovDoc::Extent held = document_->Numbers();
    // The line is no longer held, so it has no row to scroll to.
    if (line < held.first) return;
    RECT client{};
    ::GetClientRect(GetSafeHwnd(), &client);
    const int top = kMargin + static_cast<int>(line - held.first) * charHeight_;
    POINT position = GetScrollPosition();
    if (top < position.y)
        position.y = top - kMargin;
    else if (top + charHeight_ > position.y + client.bottom)
        position.y = top + charHeight_ - client.bottom + kMargin;
    else
        return;
    ScrollToPosition(position);
}

void CVevazIdezovView::MoveCaret(std::uint64_t line, bool extend) {
    // The anchor stays put only when an existing selection is extended. Otherwise it moves with
    // the caret, and one line is selected.
    if (!extend || !hasSelection_) anchor_ = line;
    caret_ = line;
    hasSelection_ = true;
    EnsureVisible(line);
    Invalidate();
}

// ---- Find and save ------------------------------------------------------------------------------

bool CVevazIdezovView::Find(const std::string& text, bool forward) {
    // Kept even when nothing is found, for the next and previous commands and as the find box's
    // first text.
    findText_ = text;
    const std::vector<std::string> lines = document_->Lines();
    const CVevazIdezovDoc::Extent held = document_->Numbers();
    if (lines.empty() || text.empty()) return false;
    const std::size_t count = lines.size();
    // Without a usable caret the search starts from the last index, so a forward search looks at
    // the oldest line first.
    const std::size_t start =
        hasSelection_ && caret_ >= held.first ? static_cast<std::size_t>(caret_ - held.first) : count - 1;
    for (std::size_t step = 1; step <= count; ++step) {
        // The caret's own line comes last, at step == count. With 5 lines and start 2, forward
        // visits 3, 4, 0, 1, 2 and backward 1, 0, 4, 3, 2.
        const std::size_t index = forward ? (start + step) % count : (start + count - step % count) % count;
        if (ContainsNoCase(lines[index], text)) {
            Select(held.first + index, held.first + index);
            EnsureVisible(held.first + index);
            return true;
        }
    }
    return false;
}

bool CVevazIdezovView::SaveLog(const std::wstring& path) const {
    // Written beside the target first, then put in its place whole.
    const std::wstring partial = path + L".partial";
    {
        // Binary mode, since text mode would turn each "\r\n" into "\r\r\n". The enclosing block
        // closes the file before it is moved.
        std::ofstream out(partial.c_str(), std::ios::binary | std::ios::trunc);
        if (!out) return false;
        for (const std::string& line : document_->Lines()) out << line << "\r\n";
        // Flushed before the check, so that a write error such as a full disk shows up here and
        // the target is not replaced by a short file.
        out.flush();
        if (!out) {
            // Windows does not delete the file by name while this stream has it open, so it is
            // closed first.
            out.close();
            ::DeleteFileW(partial.c_str());
            return false;
        }
    }
    if (!::MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ::DeleteFileW(partial.c_str());
        return false;
    }
    return true;
}

void CVevazIdezovView::SaveLogAs() {
    wchar_t file[MAX_PATH] = L"pontiva.log";
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = ::GetAncestor(GetSafeHwnd(), GA_ROOT);
    dialog.lpstrFilter = L"Log (*.log)\0*.log\0Text (*.txt)\0*.txt\0\0";
    dialog.lpstrFile = file;
    dialog.nMaxFile = MAX_PATH;
    dialog.lpstrDefExt = L"log";
    dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    // Also false when the user cancels, so no message is shown.
    if (!::GetSaveFileNameW(&dialog)) return;
    if (!SaveLog(file))
        ::MessageBoxW(dialog.hwndOwner, (L"The log could not be saved to " + std::wstring(file)).c_str(), L"Pontiva",
                      MB_OK | MB_ICONERROR);
}

void CVevazIdezovView::OpenFindBox() {
    if (findBox_ != nullptr) {
        ::SetFocus(findBox_);
        return;
    }
    // Made once and reused by later boxes; the destructor frees it.
    if (find_ == nullptr) find_ = new FindState;
    const std::wstring last = win32ui::FromNarrow(findText_);
    std::copy_n(last.c_str(), std::min<std::size_t>(last.size() + 1, 255), find_->text);
    // Clears what the last box left in the flags, such as its closing mark.
    find_->dialog = {};
    find_->dialog.lStructSize = sizeof find_->dialog;
    find_->dialog.hwndOwner = GetSafeHwnd();
    // Find ignores case and knows no whole words, so both choices are hidden.
    find_->dialog.Flags = FR_DOWN | FR_HIDEMATCHCASE | FR_HIDEWHOLEWORD;
    find_->dialog.lpstrFindWhat = find_->text;
    find_->dialog.wFindWhatLen = 256;
    findBox_ = ::FindTextW(&find_->dialog);
}

bool CVevazIdezovView::PreTranslateMessage(MSG& message) {
    // Gives the modeless box its Tab, Enter and Esc keys. True means the message has been dealt
    // with and must not be dispatched again.
    return findBox_ != nullptr && ::IsDialogMessageW(findBox_, &message);
}

void CVevazIdezovView::RunViewCommand(unsigned id) {
    switch (id) {
        case kCopy: Copy(); break;
        case kCopyAll: CopyAll(); break;
        case kSelectAll: SelectAll(); break;
        case kFind: OpenFindBox(); break;
        case kFindNext:
            // With nothing searched for yet, next and previous ask for a text first.
            if (findText_.empty())
                OpenFindBox();
            else
                Find(findText_, true);
            break;
        case kFindPrevious:
            if (findText_.empty())
                OpenFindBox();
            else
                Find(findText_, false);
            break;
        case kSaveLogAs: SaveLogAs(); break;
        default: break;
    }
}

void CVevazIdezovView::ShowContextMenu(POINT screen) {
    HMENU menu = ::CreatePopupMenu();
    ::AppendMenuW(menu, MF_STRING | (hasSelection_ ? 0 : MF_GRAYED), kCopy, L"Copy\tCtrl+C");
    ::AppendMenuW(menu, MF_STRING, kCopyAll, L"Copy all");
    ::AppendMenuW(menu, MF_STRING, kSelectAll, L"Select all\tCtrl+A");
    ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    ::AppendMenuW(menu, MF_STRING, kFind, L"Find...\tCtrl+F");
    ::AppendMenuW(menu, MF_STRING, kFindNext, L"Find next\tF3");
    ::AppendMenuW(menu, MF_STRING, kFindPrevious, L"Find previous\tShift+F3");
    ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    ::AppendMenuW(menu, MF_STRING, kSaveLogAs, L"Save log as...");
    // TPM_RETURNCMD makes the call return the chosen command instead of posting it; 0 means the
    // menu was dismissed.
    const UINT chosen = static_cast<UINT>(
        ::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, screen.x, screen.y, 0, GetSafeHwnd(), nullptr));
    ::DestroyMenu(menu);
    if (chosen != 0) RunViewCommand(chosen);
}

LRESULT CVevazIdezovView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // The number is handed out at run time, so it can't be a case label. Zero means registration
    // failed, and without the check WM_NULL, which is 0, would be taken for a request.
    if (findMessage_ != 0 && message == findMessage_) {
        const auto* request = reinterpret_cast<const FINDREPLACEW*>(lParam);
        if ((request->Flags & FR_DIALOGTERM) != 0) {
            // The box is closing. Forgetting its handle lets OpenFindBox make a new one and stops
            // PreTranslateMessage from using it.
            findBox_ = nullptr;
        } else if ((request->Flags & FR_FINDNEXT) != 0) {
            Find(win32ui::ToNarrow(request->lpstrFindWhat), (request->Flags & FR_DOWN) != 0);
        }
        return 0;
    }
    switch (message) {
        case WM_LBUTTONDOWN: {
            ::SetFocus(GetSafeHwnd());
            ::SetCapture(GetSafeHwnd());
            dragging_ = true;
            // The mouse is captured, so y can be negative above the window. The cast to short
            // keeps the sign, and LineAt turns such a point into a valid line.
            MoveCaret(LineAt(static_cast<short>(HIWORD(lParam))), (wParam & MK_SHIFT) != 0);
            return 0;
        }
        case WM_MOUSEMOVE:
            if (dragging_) MoveCaret(LineAt(static_cast<short>(HIWORD(lParam))), true);
            return 0;
        case WM_LBUTTONUP:
            dragging_ = false;
            ::ReleaseCapture();
            return 0;
        case WM_CONTEXTMENU: {
            POINT screen{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            // Windows sends -1, -1 when the menu was asked for with the keyboard; it then opens
            // near the view's top left corner.
            if (screen.x == -1 && screen.y == -1) {
                screen = {kMargin, kMargin};
                ::ClientToScreen(GetSafeHwnd(), &screen);
            }
            ShowContextMenu(screen);
            return 0;
        }
        case WM_KEYDOWN: {
            const bool control = (::GetKeyState(VK_CONTROL) & 0x8000) != 0;
            const bool shift = (::GetKeyState(VK_SHIFT) & 0x8000) != 0;
            const CVevazIdezovDoc::Extent held = document_->Numbers();
            if (held.end == held.first) break;
            RECT client{};
            ::GetClientRect(GetSafeHwnd(), &client);
            // Whole rows in the window, at least one: 250 / 12 gives 20.
            const std::uint64_t page = static_cast<std::uint64_t>(std::max<LONG>(client.bottom / charHeight_, 1));
            // With nothing selected the keys start from the newest line, so Up selects the one
            // before it.
            const std::uint64_t caret = hasSelection_ ? caret_ : held.end - 1;
            if (control && wParam == 'C') {
                Copy();
            } else if (control && wParam == 'A') {
                SelectAll();
            } else if (control && wParam == 'F') {
                OpenFindBox();
            } else if (wParam == VK_F3) {
                RunViewCommand(shift ? kFindPrevious : kFindNext);
            } else if (wParam == VK_UP) {
                MoveCaret(caret > held.first ? caret - 1 : caret, shift);
            } else if (wParam == VK_DOWN) {
                MoveCaret(caret + 1 < held.end ? caret + 1 : caret, shift);
            } else if (wParam == VK_PRIOR) {
                // Compared before subtracting, because the numbers are unsigned. With first 100
                // and page 20, caret 130 goes to 110, and 115 stops at 100.
                MoveCaret(caret > held.first + page ? caret - page : held.first, shift);
            } else if (wParam == VK_NEXT) {
                MoveCaret(std::min(caret + page, held.end - 1), shift);
            } else if (wParam == VK_HOME && control) {
                MoveCaret(held.first, shift);
            } else if (wParam == VK_END && control) {
                MoveCaret(held.end - 1, shift);
            } else {
                break;
            }
            return 0;
        }
        case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
        default: break;
    }
    return CScrollView::WindowProc(message, wParam, lParam);
}
