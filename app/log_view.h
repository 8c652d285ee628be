// CVevazIdezovView: the scrolling view of the log. It draws the document's lines, oldest first,
// from y = 10 at x = 10, one character height apart, in its log font (Tahoma, 12 pixels, medium
// weight; where Tahoma is missing, what fontconfig offers for it). The scrollable area is
// m_nTotalWidth by m_nTotalHeight pixels; on every update it grows to hold all lines and the view
// scrolls to its end, so the newest line is visible.
//
// Painting draws only the lines that meet the area being painted, so an update and a repaint
// cost the same with ten lines and with millions.
//
// Threads: a QWidget of the GUI thread; every function except QueueUpdate runs there.
#pragma once

#include <atomic>
#include <cstdint>

#include <QAbstractScrollArea>
#include <QFont>

#include "platform/framework/document_view.h"
#include "platform/qt/gui_thread_queue.h"

class CVevazIdezovDoc;
class QPainter;

class CVevazIdezovView : public QAbstractScrollArea, public DocumentView {
    Q_OBJECT

public:
    // Shows `document` (not owned; it must outlive the view) and registers with it.
    explicit CVevazIdezovView(CVevazIdezovDoc* document, QWidget* parent = nullptr);
    ~CVevazIdezovView() override;

    CVevazIdezovDoc* GetDocument() const { return document_; }

    // Sets the extent to 100 by 100, then updates.
    void OnInitialUpdate() override;
    // Recomputes the extent from the number of lines, sets the scroll sizes, scrolls to the end
    // and invalidates the view.
    virtual void OnUpdate();
    // Draws the lines that meet `area` (in the scrollable area's coordinates) with `dc`, whose
    // origin is the scrollable area's top left corner.
    virtual void OnDraw(QPainter& dc, const QRect& area);

    // Queues one OnUpdate on the GUI thread; further requests before it runs are merged. Any thread.
    void QueueUpdate();

    // The log font's character height (ascent + descent), the line pitch.
    int CharHeight() const;
    // Where the view is scrolled to, in the scrollable area's coordinates.
    QPoint ScrollPosition() const;

    // Counters for tests and benchmarks: paints, and lines drawn by them.
    std::uint64_t PaintCount() const { return paints_; }
    std::uint64_t LinesDrawn() const { return linesDrawn_; }

    std::int32_t m_nTotalWidth = 0;   // 100 from the first initial update on
    std::int32_t m_nTotalHeight = 0;  // 100 at each initial update, then it only grows
    QFont m_font;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // Scroll ranges and steps from the extent and the viewport's size.
    void ApplyScrollSizes();

    CVevazIdezovDoc* document_;
    platform::GuiThreadQueue gui_;  // QueueUpdate's way to the GUI thread
    std::atomic<bool> updateQueued_{false};
    std::uint64_t paints_ = 0;
    std::uint64_t linesDrawn_ = 0;
};
