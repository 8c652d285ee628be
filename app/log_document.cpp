#include "app/log_document.h"

#include <algorithm>

#include "app/log_document_view.h"

CVevazIdezovDoc::CVevazIdezovDoc() = default;
CVevazIdezovDoc::~CVevazIdezovDoc() = default;

BOOL CVevazIdezovDoc::OnNewDocument() { return TRUE; }

void CVevazIdezovDoc::AddLine(std::string line) {
    {
        // The inner scope matters: UpdateAllViews locks the same mutex, which is not recursive, so
        // calling it with the lock held would deadlock.
        std::lock_guard lock(mutex_);
        m_lines.Append(line);
    }
    UpdateAllViews();
}

void CVevazIdezovDoc::UpdateAllViews() {
    std::vector<LogDocumentView*> views;
    {
        std::lock_guard lock(mutex_);
        // Every view lives on the GUI thread. Elsewhere the updates are queued, under the lock, so
        // a view cannot be destroyed while its update is being queued.
        if (views_.empty() || !views_.front()->OnViewThread()) {
            for (LogDocumentView* view : views_) view->QueueUpdate();
            return;
        }
        // Views are added and removed on this thread only, so the copy stays valid.
        views = views_;
    }
    for (LogDocumentView* view : views) view->OnUpdate();
}

std::size_t CVevazIdezovDoc::LineCount() const {
    std::lock_guard lock(mutex_);
    return m_lines.size();
}

CVevazIdezovDoc::Extent CVevazIdezovDoc::Numbers() const {
    std::lock_guard lock(mutex_);
    return {m_lines.FirstNumber(), m_lines.EndNumber()};
}

std::size_t CVevazIdezovDoc::LineLimit() const {
    std::lock_guard lock(mutex_);
    return m_lines.Limit();
}

void CVevazIdezovDoc::SetLineLimit(std::size_t limit) {
    {
        std::lock_guard lock(mutex_);
        m_lines.SetLimit(limit);
    }
    UpdateAllViews();
}

CVevazIdezovDoc::LineRange CVevazIdezovDoc::CopyLines(std::uint64_t first, std::size_t max) const {
    LineRange range;
    std::lock_guard lock(mutex_);
    range.first = std::max(first, m_lines.FirstNumber());
    if (range.first >= m_lines.EndNumber()) {
        range.first = m_lines.EndNumber();
        return range;
    }
    const auto from = static_cast<std::size_t>(range.first - m_lines.FirstNumber());
    const std::size_t count = std::min(max, m_lines.size() - from);
    range.lines.reserve(count);
    for (std::size_t i = 0; i < count; ++i) range.lines.emplace_back(m_lines[from + i]);
    return range;
}

CVevazIdezovDoc::LineRange CVevazIdezovDoc::CopyRows(std::size_t row, std::size_t max) const {
    LineRange range;
    std::lock_guard lock(mutex_);
    // A row past the end gives no lines, and first is then the end number.
    const std::size_t from = std::min(row, m_lines.size());
    const std::size_t count = std::min(max, m_lines.size() - from);
    range.first = m_lines.FirstNumber() + from;
    range.lines.reserve(count);
    for (std::size_t i = 0; i < count; ++i) range.lines.emplace_back(m_lines[from + i]);
    return range;
}

// The largest size_t stands for no limit; CopyLines cuts it down to the lines held.
std::vector<std::string> CVevazIdezovDoc::Lines() const { return CopyLines(0, static_cast<std::size_t>(-1)).lines; }

std::size_t CVevazIdezovDoc::MemoryBytes() const {
    std::lock_guard lock(mutex_);
    return m_lines.MemoryBytes();
}

void CVevazIdezovDoc::AddView(LogDocumentView* view) {
    std::lock_guard lock(mutex_);
    if (std::find(views_.begin(), views_.end(), view) == views_.end()) views_.push_back(view);
}

void CVevazIdezovDoc::RemoveView(LogDocumentView* view) {
    std::lock_guard lock(mutex_);
    std::erase(views_, view);
}
