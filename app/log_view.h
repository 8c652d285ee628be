// CVevazIdezovView: the scrolling view of the log. It draws the document's lines, oldest first,
// from y = 10 at x = 10, one character height apart, in its log font (Tahoma, 12 pixels, medium
// weight; where Tahoma is missing, what fontconfig offers for it). The scrollable area is
// m_nTotalWidth by m_nTotalHeight pixels; on every update it grows to hold all lines and the view
// scrolls to its end, so the newest line is visible. The width grows to the widest line shown so
// far, so a line longer than the window can be scrolled to.
//
// Painting draws only the lines that meet the area being painted, from shaped lines kept while
// they stay in view, and repaints are merged to at most one per frame; so an update and a repaint
// cost the same with ten lines and with millions. The vertical scroll bar shows the view's own
// position; while it follows the end, its range and position are brought up to date at most once
// per frame, so a burst of lines repaints it once. The document's lock is held only to copy the
// texts of the lines in view, never while drawing.
//
// For the reader: selection with the mouse and the keyboard (Shift with the arrows, Home, End and
// the page keys; Ctrl+A), copy (Ctrl+C, "Copy all"), "Save log as...", and find (Ctrl+F, F3 and
// Shift+F3 for the next and previous match), from the keyboard and the view's context menu.
//
// Threads: a QWidget of the GUI thread; every function except QueueUpdate runs there.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QFont>
#include <QTimer>

#include "app/log_document_view.h"
#include "platform/framework/document_view.h"
#include "platform/qt/gui_thread_queue.h"

class CVevazIdezovDoc;
class QAction;
class QLabel;
class QLineEdit;
class QPainter;
class QTextLayout;

class CVevazIdezovView : public QAbstractScrollArea, public DocumentView, public LogDocumentView {
    Q_OBJECT

public:
    // Shows `document` (not owned; it must outlive the view) and registers with it.
    explicit CVevazIdezovView(CVevazIdezovDoc* document, QWidget* parent = nullptr);
    ~CVevazIdezovView() override;

    CVevazIdezovDoc* GetDocument() const { return document_; }

    // Sets the extent to 100 by 100, then updates.
    void OnInitialUpdate() override;
    // Recomputes the extent from the number of lines, sets the scroll sizes, scrolls to the end
    // and asks for a repaint (merged with others into one per frame).
    void OnUpdate() override;
    // Draws the lines that meet `area` (in the scrollable area's coordinates) with `dc`, whose
    // origin is the scrollable area's top left corner.
    virtual void OnDraw(QPainter& dc, const QRect& area);

    // Queues one OnUpdate on the GUI thread, at the next frame; further requests before it runs
    // are merged. Any thread.
    void QueueUpdate() override;
    // Whether the caller runs on the GUI thread.
    bool OnViewThread() const override;

    // The log font's character height (ascent + descent), the line pitch.
    int CharHeight() const;
    // Where the view is scrolled to, in the scrollable area's coordinates.
    QPoint ScrollPosition() const;

    // ---- Selection, copy, find, save
    // A place in the log: a line's sequence number and a position in its text (UTF-16 units).
    struct TextPosition {
        std::uint64_t line = 0;
        int column = 0;
        friend bool operator==(const TextPosition&, const TextPosition&) = default;
        friend auto operator<=>(const TextPosition&, const TextPosition&) = default;
    };
    // The selected text, lines joined by "\n"; empty when nothing is selected.
    QString SelectedText() const;
    bool HasSelection() const { return anchor_ != caret_; }
    void Select(TextPosition anchor, TextPosition caret);
    void SelectAll();
    void ClearSelection();
    TextPosition Caret() const { return caret_; }
    // Ctrl+C: the selection to the clipboard. "Copy all": every line held.
    void Copy();
    void CopyAll();
    // Finds `text` (letters A-Z without regard to case) after the caret, or before the selection
    // when `forward` is false, going round the log's ends; selects the match and scrolls to it.
    // False when the log does not hold it.
    bool Find(const QString& text, bool forward = true);
    // Writes every line held, each ended by "\n", to `path` (replaced as a whole, or left as it
    // was). False with the reason in `error` when that failed.
    bool SaveLog(const QString& path, QString* error = nullptr) const;
    // What the view draws of the line `number` when the document holds it: its text, with each line
    // break inside it shown as kLineBreakMark (copy and save keep the break itself).
    QString ShownLine(std::uint64_t number);
    static constexpr char16_t kLineBreakMark = u'\u21b5';  // DOWNWARDS ARROW WITH CORNER LEFTWARDS
    static QString ShownText(QString text);
    // The view's own commands (Copy, Copy all, Select all, Find..., Find next, Find previous,
    // Save log as... with Ctrl+Shift+S), as its context menu shows them, with their keys.
    QList<QAction*> LogActions() const;
    QLineEdit* FindField() const { return findField_; }
    QWidget* FindBar() const { return findBar_; }

    // Counters for tests and benchmarks: paints, lines drawn by them, lines shaped anew.
    std::uint64_t PaintCount() const { return paints_; }
    std::uint64_t LinesDrawn() const { return linesDrawn_; }
    std::uint64_t LinesShaped() const { return linesShaped_; }

    std::int32_t m_nTotalWidth = 0;   // 100 from the first initial update on; grows to the widest line shown
    std::int32_t m_nTotalHeight = 0;  // 100 at each initial update, then it only grows
    QFont m_font;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct ShapedLine;
    // The shaped line of sequence number `number` with the text `text`, from the cache or new.
    ShapedLine& Shape(std::uint64_t number, const std::string& text);
    // The shaped line at `number` when the document still holds it, else null.
    ShapedLine* ShapeHeld(std::uint64_t number);
    // Scroll ranges, steps and the vertical bar's position from the extent, the viewport's size
    // and the view's position.
    void ApplyScrollSizes();
    // The vertical position of the end: the newest line at the bottom.
    int LargestScrollY() const;
    // A repaint at the next frame: at once when the last paint is a frame ago, else by the timer.
    void ScheduleRepaint();
    // The place under a point of the viewport.
    TextPosition PositionAt(const QPoint& viewportPoint);
    // Moves the caret (extending the selection when `extend`) and keeps it in view.
    void MoveCaret(TextPosition to, bool extend);
    void EnsureVisible(TextPosition position);
    void ShowFindBar();
    void PlaceFindBar();
    void FindFromBar(bool forward);
    void SaveLogAs();
    int LineLength(std::uint64_t number);

    CVevazIdezovDoc* document_;
    platform::GuiThreadQueue gui_;  // QueueUpdate's way to the GUI thread
    std::atomic<bool> updateQueued_{false};
    std::uint64_t paints_ = 0;
    std::uint64_t linesDrawn_ = 0;
    std::uint64_t linesShaped_ = 0;
    int charHeight_ = 0;                                                     // measured once: the font does not change
    std::unordered_map<std::uint64_t, std::unique_ptr<ShapedLine>> shaped_;  // lines in view, by number
    QTimer frameTimer_;                                                      // the frame's repaint
    QTimer updateTimer_;  // the frame's update for lines written on other threads
    QElapsedTimer sinceLastPaint_;
    // The view's vertical position. The bar shows it, but while lines come in faster than frames
    // the bar's range and position are brought up to date at most once per frame.
    int scrollY_ = 0;
    bool scrollBarsStale_ = false;
    bool syncingScrollBar_ = false;  // the bar being set from scrollY_, not moved by the user
    QTimer scrollBarTimer_;
    QElapsedTimer sinceScrollBars_;
    TextPosition anchor_;
    TextPosition caret_;
    QWidget* findBar_ = nullptr;
    QLineEdit* findField_ = nullptr;
    QLabel* findStatus_ = nullptr;
    QAction* copyAction_ = nullptr;
    QAction* copyAllAction_ = nullptr;
    QAction* selectAllAction_ = nullptr;
    QAction* findAction_ = nullptr;
    QAction* findNextAction_ = nullptr;
    QAction* findPreviousAction_ = nullptr;
    QAction* saveAction_ = nullptr;
};
