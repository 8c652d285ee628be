// CVevazIdezovDoc: the log document. It holds every log line (m_lines, oldest first) for the
// life of the document and tells its views when a line arrives. It is never modified in the
// framework's sense and stores nothing in files.
//
// Threads: AddLine may be called from any thread. The lines are guarded by the document's lock,
// so appending and the views' painting never overlap. AddView/RemoveView, OnNewDocument and the
// views themselves belong to the GUI thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/log_line_store.h"
#include "platform/framework/document.h"
#include "platform/framework/win_types.h"

class CVevazIdezovView;

class CVevazIdezovDoc : public CDocument {
public:
    CVevazIdezovDoc();
    ~CVevazIdezovDoc() override;
    CVevazIdezovDoc(const CVevazIdezovDoc&) = delete;
    CVevazIdezovDoc& operator=(const CVevazIdezovDoc&) = delete;

    // Re-initialises the document in place ("&New"): the framework's part only; the lines stay.
    BOOL OnNewDocument() override;

    // Appends a copy of `line` and asks every view to update (no sender, no hint). Any thread:
    // on the GUI thread the views update at once, elsewhere their update is queued to it.
    void AddLine(std::string line);

    std::size_t LineCount() const;
    // Calls visit(index, text) for lines first..last-1 (clamped to what exists), holding the lock;
    // `visit` must not call back into the document.
    template <class Visit>
    void VisitLines(std::size_t first, std::size_t last, Visit&& visit) const {
        std::lock_guard lock(mutex_);
        last = std::min(last, m_lines.size());
        for (std::size_t i = first; i < last; ++i) visit(i, m_lines[i]);
    }
    // A copy of every line, oldest first.
    std::vector<std::string> Lines() const;
    std::size_t MemoryBytes() const;

    // Views showing the document. GUI thread.
    void AddView(CVevazIdezovView* view);
    void RemoveView(CVevazIdezovView* view);
    // Asks every view to update (OnUpdate). Any thread, as for AddLine.
    void UpdateAllViews();

private:
    mutable std::mutex mutex_;
    LogLineStore m_lines;                   // guarded by mutex_
    std::vector<CVevazIdezovView*> views_;  // guarded by mutex_; changed on the GUI thread only
};
