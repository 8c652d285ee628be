#include "app/log_view.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QSaveFile>
#include <QScrollBar>
#include <QTextLayout>
#include <QThread>

#include "app/log_document.h"
#include "platform/codepage.h"

namespace {

constexpr int kMargin = 10;  // left and top margin of the text, and the extra height
constexpr int kFrameMs =
    40;  // at most 25 repaints a second: a log read by eye needs no more, each costs the GUI thread
constexpr int kMaxShapedChars = 8192;     // of a longer line only this much is shown; copy takes it whole
constexpr std::size_t kFindChunk = 4096;  // lines copied under one lock while searching or saving

QFont LogFont() {
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(12);  // a character height of 12 pixels
    font.setWeight(QFont::Medium);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    font.setStyleHint(QFont::SansSerif);  // the fallback when Tahoma is missing
    return font;
}

// Negative values become 0, so the result can serve directly as a size or scroll position.
int ClampToInt(long long value) {
    return static_cast<int>(std::clamp<long long>(value, 0, std::numeric_limits<int>::max()));
}

QString ToQString(std::string_view narrow) { return QString::fromStdU16String(platform::NarrowToWide(narrow)); }

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Byte offset of `needle` in text[from, to) (first or last match), or npos. Letters A-Z match
// either case.
std::size_t FindFolded(std::string_view text, std::string_view needle, std::size_t from, std::size_t to, bool forward) {
    to = std::min(to, text.size());
    // The order of the tests matters: from > to is ruled out before the unsigned to - from, which
    // would otherwise wrap to a huge number.
    if (needle.empty() || from > to || to - from < needle.size()) return std::string_view::npos;
    auto matchesAt = [&](std::size_t at) {
        for (std::size_t i = 0; i < needle.size(); ++i)
            if (FoldAscii(text[at + i]) != FoldAscii(needle[i])) return false;
        return true;
    };
    // The last offset where the needle still fits before `to`. In "abcABC" the needle "bc" has
    // lastStart 4; searching forward finds offset 1, backward offset 4.
    const std::size_t lastStart = to - needle.size();
    if (forward) {
        for (std::size_t at = from; at <= lastStart; ++at)
            if (matchesAt(at)) return at;
    } else {
        // The comparison comes before the decrement, so `at` runs from lastStart down to `from`
        // inclusive and the loop ends properly even when `from` is 0.
        for (std::size_t at = lastStart + 1; at-- > from;)
            if (matchesAt(at)) return at;
    }
    return std::string_view::npos;
}

bool IsWordChar(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

}  // namespace

// One line prepared for painting and hit testing. The layout gets at most kMaxShapedChars of the
// text, so columns may go beyond what it knows.
struct CVevazIdezovView::ShapedLine {
    QString text;  // the whole line
    QTextLayout layout;
    qreal width = 0;
};

CVevazIdezovView::CVevazIdezovView(CVevazIdezovDoc* document, QWidget* parent)
    : QAbstractScrollArea(parent), m_font(LogFont()), document_(document) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    viewport()->setCursor(Qt::IBeamCursor);
    charHeight_ = std::max(1, QFontMetrics(m_font, viewport()).height());

    frameTimer_.setSingleShot(true);
    frameTimer_.setTimerType(Qt::PreciseTimer);
    connect(&frameTimer_, &QTimer::timeout, this, [this] {
        if (scrollBarsStale_) ApplyScrollSizes();
        viewport()->update();
    });
    scrollBarTimer_.setSingleShot(true);
    scrollBarTimer_.setTimerType(Qt::PreciseTimer);
    connect(&scrollBarTimer_, &QTimer::timeout, this, [this] { ApplyScrollSizes(); });
    updateTimer_.setSingleShot(true);
    updateTimer_.setTimerType(Qt::PreciseTimer);
    connect(&updateTimer_, &QTimer::timeout, this, [this] { OnUpdate(); });

    auto makeAction = [this](const QString& text, const QKeySequence& key, auto handler) {
        auto* action = new QAction(text, this);
        action->setShortcut(key);
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        action->setShortcutVisibleInContextMenu(true);  // the menu teaches the keys
        connect(action, &QAction::triggered, this, handler);
        this->addAction(action);
        return action;
    };
    copyAction_ = makeAction(QStringLiteral("Copy"), QKeySequence::Copy, [this] { Copy(); });
    copyAllAction_ = makeAction(QStringLiteral("Copy all"), QKeySequence(), [this] { CopyAll(); });
    selectAllAction_ = makeAction(QStringLiteral("Select all"), QKeySequence::SelectAll, [this] { SelectAll(); });
    findAction_ = makeAction(QStringLiteral("Find..."), QKeySequence::Find, [this] { ShowFindBar(); });
    findNextAction_ = makeAction(QStringLiteral("Find next"), QKeySequence(Qt::Key_F3), [this] { FindFromBar(true); });
    findPreviousAction_ = makeAction(QStringLiteral("Find previous"), QKeySequence(Qt::SHIFT | Qt::Key_F3),
                                     [this] { FindFromBar(false); });
    saveAction_ = makeAction(QStringLiteral("Save log as..."), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S),
                             [this] { SaveLogAs(); });  // not every desktop has a key for "save as"

    findBar_ = new QWidget(this);
    findBar_->setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(findBar_);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->addWidget(new QLabel(QStringLiteral("Find:"), findBar_));
    findField_ = new QLineEdit(findBar_);
    findField_->setClearButtonEnabled(true);
    findField_->installEventFilter(this);
    layout->addWidget(findField_, 1);
    findStatus_ = new QLabel(findBar_);
    layout->addWidget(findStatus_);
    connect(findField_, &QLineEdit::textEdited, this, [this] { findStatus_->clear(); });
    findBar_->hide();

    document_->AddView(this);
}

// RemoveView waits for the document's lock, under which other threads call QueueUpdate, so none of
// them can be inside this view once it returns. The document has to outlive the view.
CVevazIdezovView::~CVevazIdezovView() { document_->RemoveView(this); }

int CVevazIdezovView::CharHeight() const { return charHeight_; }

// The vertical part comes from scrollY_ and not from the bar, which may lag behind for up to a
// frame.
QPoint CVevazIdezovView::ScrollPosition() const { return {horizontalScrollBar()->value(), scrollY_}; }

void CVevazIdezovView::OnInitialUpdate() {
    // OnUpdate only ever raises the height, so 100 is its least value. With 15-pixel lines an
    // empty log needs 1 * 15 + 10 = 25 and stays at 100, while six lines need 7 * 15 + 10 = 115.
    m_nTotalWidth = 100;
    m_nTotalHeight = 100;
    OnUpdate();
}

void CVevazIdezovView::OnUpdate() {
    // Cleared before the lines are counted: a line added after the count then queues a new update.
    // Clearing it afterwards could swallow that request and leave the line unseen.
    updateQueued_.store(false, std::memory_order_relaxed);
    const long long lines = static_cast<long long>(document_->LineCount());
    // Past 2^31 pixels the extent stays at its largest value instead of wrapping around.
    const int needed = ClampToInt((lines + 1) * CharHeight() + kMargin);
    m_nTotalHeight = std::max(m_nTotalHeight, needed);
    scrollY_ = LargestScrollY();  // the end
    // A scroll bar already at its end only grows: that waits for the frame, so a burst of lines
    // updates and repaints it once. Any other position jumps to the end at once.
    const QScrollBar* v = verticalScrollBar();
    // A timer that never ran counts as a full frame, so the first update sets the scroll bars at
    // once.
    const qint64 since = sinceScrollBars_.isValid() ? sinceScrollBars_.elapsed() : kFrameMs;
    // If the bars were set 15 ms ago, the next change waits 25 ms; updates in between find the
    // timer running and just leave the stale flag set.
    if (v->value() == v->maximum() && since < kFrameMs) {
        scrollBarsStale_ = true;
        if (!scrollBarTimer_.isActive()) scrollBarTimer_.start(static_cast<int>(kFrameMs - since));
    } else {
        ApplyScrollSizes();
    }
    ScheduleRepaint();
}

bool CVevazIdezovView::OnViewThread() const { return QThread::currentThread() == thread(); }

void CVevazIdezovView::QueueUpdate() {
    // exchange returns the old value, so of several threads asking at the same time exactly one
    // posts. The flag stays set while updateTimer_ waits, until OnUpdate clears it.
    if (updateQueued_.exchange(true, std::memory_order_acq_rel)) return;
    // Lines from other threads are taken in at most once per frame: until then further requests
    // are merged without waking the GUI thread.
    gui_.Post([this] {
        // The elapsed time is read inside the posted call because sinceLastPaint_ is restarted by
        // painting on the GUI thread. After a paint 10 ms ago the update waits another 30 ms.
        const qint64 since = sinceLastPaint_.isValid() ? sinceLastPaint_.elapsed() : kFrameMs;
        if (since >= kFrameMs)
            OnUpdate();
        else
            updateTimer_.start(static_cast<int>(kFrameMs - since));
    });
}

void CVevazIdezovView::ScheduleRepaint() {
    if (frameTimer_.isActive()) return;  // the frame's repaint is already coming
    // Repeated update() calls before the paint event are merged by Qt, so several requests after a
    // quiet time still cost one paint.
    const qint64 since = sinceLastPaint_.isValid() ? sinceLastPaint_.elapsed() : kFrameMs;
    if (since >= kFrameMs)
        viewport()->update();
    else
        frameTimer_.start(static_cast<int>(kFrameMs - since));
}

int CVevazIdezovView::LargestScrollY() const { return std::max(0, m_nTotalHeight - viewport()->height()); }

void CVevazIdezovView::ApplyScrollSizes() {
    // Whoever gets here first does the waiting work, so the pending timer is stopped and the frame
    // is measured anew from now.
    scrollBarsStale_ = false;
    scrollBarTimer_.stop();
    sinceScrollBars_.restart();
    const QSize page = viewport()->size();
    QScrollBar* v = verticalScrollBar();
    QScrollBar* h = horizontalScrollBar();
    const int oldY = scrollY_;
    // A taller viewport lowers the largest position, so the old one may now lie past the end.
    scrollY_ = std::clamp(scrollY_, 0, LargestScrollY());
    // Here the bar follows the view's position, not the other way round.
    syncingScrollBar_ = true;
    // Shrinking the range can move the bar's value and call scrollContentsBy before setValue runs;
    // without the flag that value would overwrite scrollY_.
    v->setRange(0, LargestScrollY());
    v->setValue(scrollY_);
    syncingScrollBar_ = false;
    if (scrollY_ != oldY) ScheduleRepaint();
    // The horizontal bar holds its own position, so its changes are left to reach scrollContentsBy
    // and cause a repaint.
    h->setRange(0, std::max(0, m_nTotalWidth - page.width()));
    // The framework's default steps: a page is a tenth of the total, a line a tenth of a page.
    const int vPage = std::max(1, m_nTotalHeight / 10);
    // A total width of 5000 gives a page of 500 and a single step of 50; the lower limit of 1
    // keeps small areas scrollable.
    const int hPage = std::max(1, m_nTotalWidth / 10);
    v->setPageStep(vPage);
    v->setSingleStep(std::max(1, vPage / 10));
    h->setPageStep(hPage);
    h->setSingleStep(std::max(1, hPage / 10));
}

CVevazIdezovView::ShapedLine& CVevazIdezovView::Shape(std::uint64_t number, const std::string& text) {
    std::unique_ptr<ShapedLine>& slot = shaped_[number];
    if (slot) return *slot;
    slot = std::make_unique<ShapedLine>();
    slot->text = ToQString(text);
    slot->layout.setText(ShownText(slot->text.left(kMaxShapedChars)));
    slot->layout.setFont(m_font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    slot->layout.setTextOption(option);
    slot->layout.setCacheEnabled(true);
    slot->layout.beginLayout();
    QTextLine line = slot->layout.createLine();
    if (line.isValid()) line.setLineWidth(std::numeric_limits<int>::max() / 4);
    slot->layout.endLayout();
    slot->width = line.isValid() ? line.naturalTextWidth() : 0;
    ++linesShaped_;
    return *slot;
}

QString CVevazIdezovView::ShownText(QString text) {
    // A line break inside an entry (a prompt's text) cannot break a row; it is drawn as a mark of
    // the same length, so that nothing of the text is lost on screen and every column stays where
    // copy, find and save count it.
    text.replace(QChar(u'\n'), QChar(kLineBreakMark));
    return text;
}

QString CVevazIdezovView::ShownLine(std::uint64_t number) {
    ShapedLine* line = ShapeHeld(number);
    return line != nullptr ? line->layout.text() : QString();
}

CVevazIdezovView::ShapedLine* CVevazIdezovView::ShapeHeld(std::uint64_t number) {
    if (auto it = shaped_.find(number); it != shaped_.end()) return it->second.get();
    CVevazIdezovDoc::LineRange range = document_->CopyLines(number, 1);
    // For a line already dropped CopyLines starts at the oldest one held, so a different first
    // number means that the wanted line is gone. A number past the end gives an empty range.
    if (range.lines.empty() || range.first != number) return nullptr;
    return &Shape(number, range.lines.front());
}

void CVevazIdezovView::OnDraw(QPainter& dc, const QRect& area) {
    const int height = CharHeight();
    // Lines whose cell [10 + i*h, 10 + (i+1)*h) meets the area.
    const long long top = static_cast<long long>(area.top()) - kMargin;
    const long long bottom = static_cast<long long>(area.bottom()) - kMargin;  // inclusive
    // The area lies wholly in the top margin, where there is no text.
    if (bottom < 0) return;
    const std::size_t firstRow = top <= 0 ? 0 : static_cast<std::size_t>(top / height);
    const std::size_t lastRow = static_cast<std::size_t>(bottom / height) + 1;
    // The texts are copied under the document's lock; shaping and drawing happen without it.
    const CVevazIdezovDoc::LineRange range = document_->CopyRows(firstRow, lastRow - firstRow);

    // The caret may stand before the anchor after selecting backwards; drawing needs the two in
    // order.
    const auto [selBegin, selEnd] = std::minmax(anchor_, caret_);
    const bool caretShown = hasFocus() && !HasSelection();
    const QPalette& colours = palette();
    QTextLayout::FormatRange selected;
    selected.format.setBackground(colours.brush(QPalette::Highlight));
    selected.format.setForeground(colours.brush(QPalette::HighlightedText));

    // Coordinates relative to the first line drawn, so they stay small however long the log is.
    dc.save();
    dc.setFont(m_font);
    dc.setPen(colours.color(QPalette::Text));
    dc.translate(0, static_cast<qreal>(kMargin) + static_cast<qreal>(firstRow) * height);
    qreal widest = 0;
    for (std::size_t i = 0; i < range.lines.size(); ++i) {
        const std::uint64_t number = range.first + i;
        ShapedLine& line = Shape(number, range.lines[i]);
        widest = std::max(widest, line.width);
        QList<QTextLayout::FormatRange> selections;
        if (HasSelection() && number >= selBegin.line && number <= selEnd.line) {
            selected.start = number == selBegin.line ? selBegin.column : 0;
            // Before the last selected line the range runs one past the text, so an empty line in
            // the middle still has length 1. Selecting from column 3 of a 10-character line gives
            // start 3, end 11 and length 8.
            const int end = number == selEnd.line ? selEnd.column : static_cast<int>(line.text.size()) + 1;
            selected.length = std::max(0, end - selected.start);
            selections << selected;
        }
        const QPointF at(kMargin, static_cast<qreal>(i) * height);
        line.layout.draw(&dc, at, selections);
        if (caretShown && number == caret_.line) line.layout.drawCursor(&dc, at, caret_.column);
        ++linesDrawn_;
    }
    dc.restore();

    // Only the lines in view stay shaped.
    if (shaped_.size() > 2 * range.lines.size() + 64)
        std::erase_if(shaped_, [&](const auto& entry) {
            // With 40 lines drawn this runs once more than 2 * 40 + 64 = 144 lines are shaped. It
            // drops those outside the rows just drawn, and they are shaped again when next needed.
            return entry.first < range.first || entry.first >= range.first + range.lines.size();
        });
    // A line wider than the area so far widens it, so that it can be scrolled to.
    const int wanted = ClampToInt(static_cast<long long>(std::ceil(widest)) + 2 * kMargin);
    // The width is learned from the lines drawn or visited, so the horizontal range can grow while
    // scrolling through the log. It does not shrink here.
    if (wanted > m_nTotalWidth) {
        m_nTotalWidth = wanted;
        ApplyScrollSizes();
    }
}

void CVevazIdezovView::paintEvent(QPaintEvent* event) {
    ++paints_;
    // Marks the start of the frame from which ScheduleRepaint and QueueUpdate count their waiting
    // time.
    sinceLastPaint_.restart();
    QPainter dc(viewport());
    const QPoint origin = ScrollPosition();
    // OnDraw works in the log's coordinates: scrolled to 1000, the viewport rows 0 to 199 are
    // asked for as 1000 to 1199 and shifted back by the painter.
    dc.translate(-origin);
    OnDraw(dc, event->rect().translated(origin));
}

void CVevazIdezovView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // The bar ranges depend on the viewport's size, and the find bar sits at its lower edge, so
    // both follow a resize.
    ApplyScrollSizes();
    PlaceFindBar();
}

void CVevazIdezovView::scrollContentsBy(int dx, int) {
    if (syncingScrollBar_) return;
    // The user moved a bar.
    const int y = verticalScrollBar()->value();
    // The bar's value is compared with scrollY_ instead of using the vertical distance passed in,
    // because the bar may have lagged behind the view before the user moved it.
    if (dx == 0 && y == scrollY_) return;
    scrollY_ = y;
    ScheduleRepaint();
}

// ---- Selection ----------------------------------------------------------------------------------

CVevazIdezovView::TextPosition CVevazIdezovView::PositionAt(const QPoint& viewportPoint) {
    const QPoint point = viewportPoint + ScrollPosition();
    const CVevazIdezovDoc::Extent numbers = document_->Numbers();
    if (numbers.end == numbers.first) return {numbers.first, 0};
    // Points above the first or below the last line are taken as that line, so a drag may leave
    // the text. With 15-pixel lines, y 100 gives row (100 - 10) / 15 = 6.
    const long long row = std::clamp<long long>((static_cast<long long>(point.y()) - kMargin) / CharHeight(), 0,
                                                static_cast<long long>(numbers.end - numbers.first - 1));
    const std::uint64_t number = numbers.first + static_cast<std::uint64_t>(row);
    ShapedLine* line = ShapeHeld(number);
    // Another thread may have dropped the line since its number was read; column 0 is valid for
    // any line.
    if (line == nullptr) return {number, 0};
    const QTextLine textLine = line->layout.lineAt(0);
    const int column = textLine.isValid() ? textLine.xToCursor(point.x() - kMargin) : 0;
    return {number, std::clamp(column, 0, static_cast<int>(line->text.size()))};
}

// Counts UTF-16 units of the whole line, including what lies beyond the shaped part, and gives 0
// for a line no longer held.
int CVevazIdezovView::LineLength(std::uint64_t number) {
    ShapedLine* line = ShapeHeld(number);
    return line != nullptr ? static_cast<int>(line->text.size()) : 0;
}

// Selection changes go through here, which keeps the Copy action in step. Equal positions mean a
// plain caret with nothing selected.
void CVevazIdezovView::Select(TextPosition anchor, TextPosition caret) {
    anchor_ = anchor;
    caret_ = caret;
    copyAction_->setEnabled(HasSelection());
    ScheduleRepaint();
}

void CVevazIdezovView::SelectAll() {
    const CVevazIdezovDoc::Extent numbers = document_->Numbers();
    if (numbers.end == numbers.first) return;
    // numbers.end is one past the newest line, hence the - 1. Lines that arrive later are not part
    // of the selection.
    Select({numbers.first, 0}, {numbers.end - 1, LineLength(numbers.end - 1)});
}

void CVevazIdezovView::ClearSelection() { Select(caret_, caret_); }

QString CVevazIdezovView::SelectedText() const {
    if (!HasSelection()) return {};
    const auto [begin, end] = std::minmax(anchor_, caret_);
    QStringList parts;
    std::uint64_t number = begin.line;
    while (number <= end.line) {
        // Taking 10,000 lines costs three short locks, for 4096, 4096 and 1808 lines, so other
        // threads can append in between.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(end.line - number + 1, kFindChunk));
        CVevazIdezovDoc::LineRange range = document_->CopyLines(number, want);
        // If the selected lines were dropped, the copy starts at the oldest one held, which may
        // already lie past the selection.
        if (range.lines.empty() || range.first > end.line) break;
        for (std::size_t i = 0; i < range.lines.size() && range.first + i <= end.line; ++i) {
            const std::uint64_t at = range.first + i;
            QString text = ToQString(range.lines[i]);
            // The end is cut before the beginning, because both columns count from the start of
            // the uncut line. Columns 3 to 7 of "0123456789" give "0123456" and then "3456"; the
            // other order would shift the end.
            if (at == end.line) text.truncate(end.column);
            if (at == begin.line) text.remove(0, begin.column);
            parts << text;
        }
        // Goes on from the range's own first number, which is higher than the one asked for if
        // lines were dropped meanwhile.
        number = range.first + range.lines.size();
    }
    return parts.join(u'\n');
}

void CVevazIdezovView::Copy() {
    // Without a selection the clipboard keeps what it had.
    if (HasSelection()) QApplication::clipboard()->setText(SelectedText());
}

void CVevazIdezovView::CopyAll() {
    QStringList lines;
    for (const std::string& line : document_->Lines()) lines << ToQString(line);
    QApplication::clipboard()->setText(lines.join(u'\n'));
}

void CVevazIdezovView::EnsureVisible(TextPosition position) {
    const CVevazIdezovDoc::Extent numbers = document_->Numbers();
    if (position.line < numbers.first) return;
    const long long top = kMargin + static_cast<long long>(position.line - numbers.first) * CharHeight();
    // The position moves just far enough: with 15-pixel lines, a page of 200 and scrollY_ 0, row
    // 30 has its top at 460 and gives 460 + 15 - 200 = 275. A line already in full view leaves it
    // as it is.
    const int page = viewport()->height();
    // The first and the last line go to the ends, margins included.
    if (position.line == numbers.first)
        scrollY_ = 0;
    else if (position.line + 1 == numbers.end)
        scrollY_ = LargestScrollY();
    else if (top < scrollY_)
        scrollY_ = ClampToInt(top);
    else if (top + CharHeight() > static_cast<long long>(scrollY_) + page)
        scrollY_ = ClampToInt(top + CharHeight() - page);
    // This does not ask for a repaint when the new position is within range; that comes from the
    // Select call which both callers make first.
    ApplyScrollSizes();
    if (ShapedLine* line = ShapeHeld(position.line)) {
        const QTextLine textLine = line->layout.lineAt(0);
        if (!textLine.isValid()) return;
        // The layout knows no columns past the shaped part, so a caret further on is treated as
        // standing at its end.
        const int x = kMargin + static_cast<int>(textLine.cursorToX(std::min(position.column, kMaxShapedChars)));
        const int wanted = ClampToInt(static_cast<long long>(std::ceil(line->width)) + 2 * kMargin);
        // The range has to grow first, or setValue below would be cut off at the old maximum.
        if (wanted > m_nTotalWidth) {
            m_nTotalWidth = wanted;
            ApplyScrollSizes();
        }
        QScrollBar* h = horizontalScrollBar();
        const int width = viewport()->width();
        // Keeps the caret a margin away from both edges. At value 0 and width 400, x = 500 is past
        // 390, so the bar goes to 500 - 400 + 20 = 120 and the caret shows at 380.
        if (x < h->value() + kMargin)
            h->setValue(std::max(0, x - kMargin));
        else if (x > h->value() + width - kMargin)
            h->setValue(x - width + 2 * kMargin);  // limited to the largest position
    }
}

void CVevazIdezovView::MoveCaret(TextPosition to, bool extend) {
    // Extending keeps the anchor and moves just the caret; otherwise both go to the new place and
    // the old selection ends.
    Select(extend ? anchor_ : to, to);
    EnsureVisible(to);
}

void CVevazIdezovView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    MoveCaret(PositionAt(event->position().toPoint()), (event->modifiers() & Qt::ShiftModifier) != 0);
}

void CVevazIdezovView::mouseMoveEvent(QMouseEvent* event) {
    if ((event->buttons() & Qt::LeftButton) == 0) return;
    // Dragging past the upper or lower edge yields a line outside the view, which EnsureVisible
    // then scrolls to.
    MoveCaret(PositionAt(event->position().toPoint()), true);
}

void CVevazIdezovView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const TextPosition at = PositionAt(event->position().toPoint());
    ShapedLine* line = ShapeHeld(at.line);
    if (line == nullptr) return;
    // Grows both ways from the clicked column while word characters follow: a click at column 5 of
    // "foo_bar baz" selects 0 to 7. Between two other characters the selection stays empty.
    int begin = at.column, end = at.column;
    while (begin > 0 && IsWordChar(line->text[begin - 1])) --begin;
    while (end < line->text.size() && IsWordChar(line->text[end])) ++end;
    Select({at.line, begin}, {at.line, end});
}

void CVevazIdezovView::keyPressEvent(QKeyEvent* event) {
    const CVevazIdezovDoc::Extent numbers = document_->Numbers();
    if (numbers.end == numbers.first) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    const bool extend = (event->modifiers() & Qt::ShiftModifier) != 0;
    const bool control = (event->modifiers() & Qt::ControlModifier) != 0;
    const std::uint64_t last = numbers.end - 1;
    TextPosition to = caret_;
    // The caret's line may have been dropped since the last key, so it is brought back to the
    // lines held.
    to.line = std::clamp(to.line, numbers.first, last);
    // A page is one line less than fits, so one line stays in sight: 200 pixels with 15-pixel
    // lines give 13 - 1 = 12 rows.
    const auto rows = static_cast<std::uint64_t>(std::max(1, viewport()->height() / CharHeight() - 1));
    switch (event->key()) {
        case Qt::Key_Left:
            if (to.column > 0)
                --to.column;
            else if (to.line > numbers.first)
                to = {to.line - 1, LineLength(to.line - 1)};
            break;
        case Qt::Key_Right:
            if (to.column < LineLength(to.line))
                ++to.column;
            else if (to.line < last)
                to = {to.line + 1, 0};
            break;
        case Qt::Key_Up: to.line = to.line > numbers.first ? to.line - 1 : to.line; break;
        case Qt::Key_Down: to.line = std::min(last, to.line + 1); break;
        case Qt::Key_PageUp: to.line = to.line - numbers.first > rows ? to.line - rows : numbers.first; break;
        case Qt::Key_PageDown: to.line = std::min(last, to.line + rows); break;
        case Qt::Key_Home: to = control ? TextPosition{numbers.first, 0} : TextPosition{to.line, 0}; break;
        case Qt::Key_End:
            to.line = control ? last : to.line;
            to.column = LineLength(to.line);
            break;
        // Returns at once, so a key not handled here leaves caret and selection alone.
        default: QAbstractScrollArea::keyPressEvent(event); return;
    }
    // The column is cut to the new line's length and not remembered: moving from column 40 through
    // a 10-character line goes on at column 10.
    to.column = std::min(to.column, LineLength(to.line));
    MoveCaret(to, extend);
}

void CVevazIdezovView::contextMenuEvent(QContextMenuEvent* event) {
    copyAction_->setEnabled(HasSelection());
    // The menu borrows the actions, which belong to the view and remain after the menu is gone.
    QMenu menu(this);
    menu.addAction(copyAction_);
    menu.addAction(copyAllAction_);
    menu.addAction(selectAllAction_);
    menu.addSeparator();
    menu.addAction(findAction_);
    menu.addAction(findNextAction_);
    menu.addAction(findPreviousAction_);
    menu.addSeparator();
    menu.addAction(saveAction_);
    menu.exec(event->globalPos());
}

// The actions stay owned by the view, so a menu that shows them must not outlive it expecting them
// to work.
QList<QAction*> CVevazIdezovView::LogActions() const {
    return {copyAction_,     copyAllAction_,      selectAllAction_, findAction_,
            findNextAction_, findPreviousAction_, saveAction_};
}

// ---- Find ---------------------------------------------------------------------------------------

bool CVevazIdezovView::Find(const QString& text, bool forward) {
    // The search compares the stored bytes, so lines need no conversion until a match has to be
    // turned into columns.
    const std::string needle = platform::WideToNarrow(text.toStdU16String());
    const CVevazIdezovDoc::Extent numbers = document_->Numbers();
    if (needle.empty() || numbers.end == numbers.first) return false;
    const auto [selBegin, selEnd] = std::minmax(anchor_, caret_);
    // Starting behind the selection, or before it when going back, makes a repeated search move on
    // from the match it selected last.
    TextPosition start = forward ? selEnd : selBegin;
    // If the start line is gone, the search begins at the log's near end. Going back, the largest
    // column takes in the whole last line.
    if (start.line < numbers.first || start.line >= numbers.end)
        start =
            forward ? TextPosition{numbers.first, 0} : TextPosition{numbers.end - 1, std::numeric_limits<int>::max()};

    // The start line's byte offset of the start column.
    std::size_t startByte = 0;
    {
        CVevazIdezovDoc::LineRange range = document_->CopyLines(start.line, 1);
        if (!range.lines.empty() && range.first == start.line) {
            const QString line = ToQString(range.lines.front());
            // Columns count UTF-16 units while matches are byte offsets, so the text before the
            // column is converted back and its bytes are counted.
            startByte = platform::WideToNarrow(line.left(start.column).toStdU16String()).size();
        }
    }
    auto select = [&](std::uint64_t number, const std::string& line, std::size_t at) {
        const int column = static_cast<int>(platform::NarrowToWide(std::string_view(line).substr(0, at)).size());
        const int length =
            static_cast<int>(platform::NarrowToWide(std::string_view(line).substr(at, needle.size())).size());
        Select({number, column}, {number, column + length});
        // Shows the side of the match that the search reaches last: its end going forward, its
        // beginning going back.
        EnsureVisible({number, forward ? column + length : column});
        return true;
    };

    // Every held line once, from the start line on and round the log's end, then the start line
    // again for the part on the other side of the start column.
    const std::uint64_t held = numbers.end - numbers.first;
    CVevazIdezovDoc::LineRange chunk;
    for (std::uint64_t visit = 0; visit <= held; ++visit) {
        const std::uint64_t offset = start.line - numbers.first;
        const std::uint64_t number =
            numbers.first + (forward ? (offset + visit) % held : (offset + held - visit % held) % held);
        if (number < chunk.first || number >= chunk.first + chunk.lines.size()) {
            // Going back, the chunk ends at the wanted line so that the next visits find theirs in
            // it: 10000 loads from 5905. Below 4096 it starts at 0, which CopyLines moves up to
            // the oldest line held.
            const std::uint64_t from = forward ? number : (number >= kFindChunk ? number - kFindChunk + 1 : 0);
            chunk = document_->CopyLines(from, kFindChunk);
            if (number < chunk.first || number >= chunk.first + chunk.lines.size()) return false;  // dropped meanwhile
        }
        const std::string& line = chunk.lines[number - chunk.first];
        std::size_t lo = 0, hi = line.size();
        const std::size_t at = std::min(startByte, line.size());
        if (visit == 0) (forward ? lo : hi) = at;
        // For "abc" in "abcabc" from byte 4 forward, the first visit sees bytes 4 to 6 and finds
        // nothing; the last one has hi = 4 + 3 - 1 = 6 and finds offset 0. Going back from byte 2,
        // lo = 2 + 1 - 3 = 0 lets in the match that ends at 3. A sole match already selected is
        // thus found again.
        if (visit == held) {
            // The matches the first visit could not take: starting before the column (forward),
            // or ending after it (backward).
            if (forward)
                hi = std::min(at + needle.size() - 1, line.size());
            else
                lo = at + 1 >= needle.size() ? at + 1 - needle.size() : 0;
        }
        const std::size_t found = FindFolded(line, needle, lo, hi, forward);
        if (found != std::string_view::npos) return select(number, line, found);
    }
    return false;
}

void CVevazIdezovView::ShowFindBar() {
    if (!findBar_->isVisible()) {
        // The bar is shown first because PlaceFindBar does nothing while it is hidden, and placed
        // last because the margin decides where the viewport ends.
        findBar_->show();
        setViewportMargins(0, 0, 0, findBar_->sizeHint().height());
        PlaceFindBar();
    }
    // Lines are searched one at a time, so a selection across several lines is not taken over as
    // search text.
    if (HasSelection() && anchor_.line == caret_.line) findField_->setText(SelectedText());
    findField_->selectAll();
    findField_->setFocus(Qt::ShortcutFocusReason);
}

void CVevazIdezovView::PlaceFindBar() {
    if (findBar_ == nullptr || !findBar_->isVisible()) return;
    const QRect area = viewport()->geometry();
    // QRect's bottom is its last row, hence the + 1: a viewport 180 high starting at 0 has bottom
    // 179, and the bar begins at 180.
    findBar_->setGeometry(area.left(), area.bottom() + 1, area.width(), findBar_->sizeHint().height());
}

void CVevazIdezovView::FindFromBar(bool forward) {
    // With nothing to look for, the field is offered instead. With text in it, F3 searches even
    // while the bar is hidden.
    if (findField_->text().isEmpty()) {
        ShowFindBar();
        return;
    }
    const bool found = Find(findField_->text(), forward);
    findStatus_->setText(found ? QString() : QStringLiteral("Not found"));
}

bool CVevazIdezovView::eventFilter(QObject* watched, QEvent* event) {
    // Returning true keeps the key from the field itself; other keys go on to normal editing.
    if (watched == findField_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            findBar_->hide();
            // Gives the strip below the text back to the viewport.
            setViewportMargins(0, 0, 0, 0);
            setFocus(Qt::OtherFocusReason);
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            FindFromBar((key->modifiers() & Qt::ShiftModifier) == 0);
            return true;
        }
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

// ---- Save ---------------------------------------------------------------------------------------

bool CVevazIdezovView::SaveLog(const QString& path, QString* error) const {
    // QSaveFile writes to a temporary file and replaces the target on commit, so a failed save
    // leaves an existing file as it was.
    QSaveFile file(path);
    bool ok = file.open(QIODevice::WriteOnly);
    std::uint64_t number = 0;
    while (ok) {
        // Number 0 starts at the oldest line held. Lines that arrive during the save are written
        // too, and the loop ends when a copy comes back empty.
        CVevazIdezovDoc::LineRange range = document_->CopyLines(number, kFindChunk);
        if (range.lines.empty()) break;
        std::string chunk;
        for (const std::string& line : range.lines) {
            chunk += line;
            chunk += '\n';
        }
        // Writing fewer bytes than asked counts as a failure and ends the loop. The bytes go out
        // as stored, without conversion.
        ok = file.write(chunk.data(), static_cast<qint64>(chunk.size())) == static_cast<qint64>(chunk.size());
        number = range.first + range.lines.size();
    }
    // After an error commit is skipped, and the unfinished file is discarded with the QSaveFile.
    ok = ok && file.commit();
    if (!ok && error != nullptr) *error = file.errorString();
    return ok;
}

void CVevazIdezovView::SaveLogAs() {
    const QString path =
        QFileDialog::getSaveFileName(this, QStringLiteral("Save log as"), QStringLiteral("pontiva.log"),
                                     QStringLiteral("Log files (*.log *.txt);;All files (*)"));
    // An empty path means that the user cancelled the dialog.
    if (path.isEmpty()) return;
    QString error;
    // Giving both values to one arg call replaces them together, so a "%2" within the path is not
    // taken for the place of the error.
    if (!SaveLog(path, &error))
        QMessageBox::warning(this, window()->windowTitle(),
                             QStringLiteral("The log could not be saved to %1: %2").arg(path, error));
}
