// A DesktopServices for tests and headless runs: records every message box, answers from a queue
// (Cancel for a Retry/Cancel box and Ok otherwise when the queue is empty), and counts cursor
// changes and foreground calls. Thread-safe.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace platform {

struct RecordedBox {
    std::string text;
    std::string caption;
    MessageIcon icon;
    MessageButtons buttons;
    MessageAnswer answer;
};

class ScriptedDesktop : public DesktopServices {
public:
    explicit ScriptedDesktop(std::string title = "Pontiva") : title_(std::move(title)) {}

    MessageAnswer MessageBox(const std::string& text, const std::string& caption, MessageIcon icon,
                             MessageButtons buttons) override;
    Cursor SetCursor(Cursor cursor) override;
    void SetForegroundWindow() override;
    std::string AppTitle() const override { return title_; }

    // Queues the answers for the next boxes, in order.
    void QueueAnswers(std::initializer_list<MessageAnswer> answers);
    // Called inside MessageBox before it answers (e.g. to let a test act while a box is "open").
    void OnBox(std::function<void(const RecordedBox&)> hook);

    std::vector<RecordedBox> Boxes() const;
    std::vector<std::string> BoxTexts() const;
    void Clear();
    int WaitCursorCount() const;  // how often the wait cursor was set
    int ForegroundCount() const;
    Cursor CurrentCursor() const;

private:
    mutable std::mutex mutex_;
    std::string title_;
    std::deque<MessageAnswer> answers_;
    std::vector<RecordedBox> boxes_;
    std::function<void(const RecordedBox&)> hook_;
    Cursor cursor_ = Cursor::Arrow;
    int waitCount_ = 0;
    int foregroundCount_ = 0;
};

}  // namespace platform
