// CVevazIdezovDoc: the log document. It holds the newest log lines (m_lines, oldest first; at most
// LineLimit(), by default 100,000) for the life of the document and tells its views when a line
// arrives. Each line keeps its sequence number (0 for the first line ever added) when older lines
// go. It is never modified in the framework's sense and stores nothing in files.
//
// Threads: AddLine may be called from any thread. The lines are guarded by the document's lock,
// so appending and the views' painting never overlap. AddView/RemoveView, OnNewDocument and the
// views themselves belong to the GUI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/log_line_store.h"
#include "platform/framework/document.h"
#include "platform/framework/win_types.h"

class LogDocumentView;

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

    // Lines held now.
    std::size_t LineCount() const;
    // Sequence numbers: of the oldest line held, and one past the newest (lines ever added).
    struct Extent {
        std::uint64_t first = 0;
        std::uint64_t end = 0;
    };
    Extent Numbers() const;
    // How many lines are held at most (at least 1); lowering it drops the oldest at once. Any thread.
    std::size_t LineLimit() const;
    void SetLineLimit(std::size_t limit);

    // Copies of up to `max` held lines from sequence number `first` on (from the oldest held when
    // `first` is older); `first` of the result is the number of its first line. Holds the lock only
    // while copying, never while the caller uses the texts.
    struct LineRange {
        std::uint64_t first = 0;
        std::vector<std::string> lines;
    };
    LineRange CopyLines(std::uint64_t first, std::size_t max) const;
    // The same by position: up to `max` lines from the `row`-th oldest held line on (row 0 is the
    // oldest held). What a view shows in its rows, taken under one lock.
    LineRange CopyRows(std::size_t row, std::size_t max) const;
    // A copy of every line held, oldest first.
    std::vector<std::string> Lines() const;
    std::size_t MemoryBytes() const;

    // Views showing the document. GUI thread.
    void AddView(LogDocumentView* view);
    void RemoveView(LogDocumentView* view);
    // Asks every view to update (OnUpdate). Any thread, as for AddLine.
    void UpdateAllViews();

private:
    mutable std::mutex mutex_;
    LogLineStore m_lines;                  // guarded by mutex_
    std::vector<LogDocumentView*> views_;  // guarded by mutex_; changed on the GUI thread only
};
