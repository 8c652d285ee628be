#include "app/log_view.h"

#include <algorithm>
#include <limits>

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include "app/log_document.h"
#include "platform/codepage.h"

namespace {

constexpr int kMargin = 10;  // left and top margin of the text, and the extra height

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

int ClampToInt(long long value) {
    return static_cast<int>(std::clamp<long long>(value, 0, std::numeric_limits<int>::max()));
}

}  // namespace

CVevazIdezovView::CVevazIdezovView(CVevazIdezovDoc* document, QWidget* parent)
    : QAbstractScrollArea(parent), m_font(LogFont()), document_(document) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    document_->AddView(this);
}

CVevazIdezovView::~CVevazIdezovView() { document_->RemoveView(this); }

int CVevazIdezovView::CharHeight() const { return std::max(1, QFontMetrics(m_font, viewport()).height()); }

QPoint CVevazIdezovView::ScrollPosition() const {
    return {horizontalScrollBar()->value(), verticalScrollBar()->value()};
}

void CVevazIdezovView::OnInitialUpdate() {
    m_nTotalWidth = 100;
    m_nTotalHeight = 100;
    OnUpdate();
}

void CVevazIdezovView::OnUpdate() {
    updateQueued_.store(false, std::memory_order_relaxed);
    const long long lines = static_cast<long long>(document_->LineCount());
    // Past 2^31 pixels the extent stays at its largest value instead of wrapping around.
    const int needed = ClampToInt((lines + 1) * CharHeight() + kMargin);
    m_nTotalHeight = std::max(m_nTotalHeight, needed);
    ApplyScrollSizes();
    verticalScrollBar()->setValue(m_nTotalHeight);  // limited to the largest position: the end
    viewport()->update();
}

void CVevazIdezovView::QueueUpdate() {
    if (updateQueued_.exchange(true, std::memory_order_acq_rel)) return;
    gui_.Post([this] { OnUpdate(); });
}

void CVevazIdezovView::ApplyScrollSizes() {
    const QSize page = viewport()->size();
    QScrollBar* v = verticalScrollBar();
    QScrollBar* h = horizontalScrollBar();
    v->setRange(0, std::max(0, m_nTotalHeight - page.height()));
    h->setRange(0, std::max(0, m_nTotalWidth - page.width()));
    // The framework's default steps: a page is a tenth of the total, a line a tenth of a page.
    const int vPage = std::max(1, m_nTotalHeight / 10);
    const int hPage = std::max(1, m_nTotalWidth / 10);
    v->setPageStep(vPage);
    v->setSingleStep(std::max(1, vPage / 10));
    h->setPageStep(hPage);
    h->setSingleStep(std::max(1, hPage / 10));
}

void CVevazIdezovView::OnDraw(QPainter& dc, const QRect& area) {
    dc.setFont(m_font);
    const QFontMetrics metrics(m_font, dc.device());
    const int height = std::max(1, metrics.height());
    const int ascent = metrics.ascent();
    // Lines whose cell [10 + i*h, 10 + (i+1)*h) meets the area.
    const long long top = static_cast<long long>(area.top()) - kMargin;
    const long long bottom = static_cast<long long>(area.bottom()) - kMargin;  // inclusive
    if (bottom < 0) return;
    const std::size_t first = top <= 0 ? 0 : static_cast<std::size_t>(top / height);
    const std::size_t last = static_cast<std::size_t>(bottom / height) + 1;
    // Coordinates relative to the first line drawn, so they stay small however long the log is.
    dc.save();
    dc.translate(0, static_cast<qreal>(kMargin) + static_cast<qreal>(first) * height);
    document_->VisitLines(first, last, [&](std::size_t index, std::string_view text) {
        const int y = static_cast<int>(index - first) * height;
        dc.drawText(kMargin, y + ascent, QString::fromStdU16String(platform::NarrowToWide(text)));
        ++linesDrawn_;
    });
    dc.restore();
}

void CVevazIdezovView::paintEvent(QPaintEvent* event) {
    ++paints_;
    QPainter dc(viewport());
    const QPoint origin = ScrollPosition();
    dc.translate(-origin);
    OnDraw(dc, event->rect().translated(origin));
}

void CVevazIdezovView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    ApplyScrollSizes();
}

void CVevazIdezovView::scrollContentsBy(int, int) { viewport()->update(); }
