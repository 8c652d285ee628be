#include "app/log_document.h"

#include <algorithm>

#include <QCoreApplication>
#include <QThread>

#include "app/log_view.h"

namespace {

bool OnGuiThread() {
    return QCoreApplication::instance() != nullptr &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

}  // namespace

CVevazIdezovDoc::CVevazIdezovDoc() = default;
CVevazIdezovDoc::~CVevazIdezovDoc() = default;

BOOL CVevazIdezovDoc::OnNewDocument() { return TRUE; }

void CVevazIdezovDoc::AddLine(std::string line) {
    {
        std::lock_guard lock(mutex_);
        m_lines.Append(line);
    }
    UpdateAllViews();
}

void CVevazIdezovDoc::UpdateAllViews() {
    if (OnGuiThread()) {
        // Views are added and removed on this thread only, so the copy stays valid.
        std::vector<CVevazIdezovView*> views;
        {
            std::lock_guard lock(mutex_);
            views = views_;
        }
        for (CVevazIdezovView* view : views) view->OnUpdate();
        return;
    }
    // Under the lock, so a view cannot be destroyed while its update is being queued.
    std::lock_guard lock(mutex_);
    for (CVevazIdezovView* view : views_) view->QueueUpdate();
}

std::size_t CVevazIdezovDoc::LineCount() const {
    std::lock_guard lock(mutex_);
    return m_lines.size();
}

std::vector<std::string> CVevazIdezovDoc::Lines() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    lines.reserve(m_lines.size());
    for (std::size_t i = 0; i < m_lines.size(); ++i) lines.emplace_back(m_lines[i]);
    return lines;
}

std::size_t CVevazIdezovDoc::MemoryBytes() const {
    std::lock_guard lock(mutex_);
    return m_lines.MemoryBytes();
}

void CVevazIdezovDoc::AddView(CVevazIdezovView* view) {
    std::lock_guard lock(mutex_);
    if (std::find(views_.begin(), views_.end(), view) == views_.end()) views_.push_back(view);
}

void CVevazIdezovDoc::RemoveView(CVevazIdezovView* view) {
    std::lock_guard lock(mutex_);
    std::erase(views_, view);
}
