/*
 * Plays the desktop's part without showing anything and keeps what was asked of it. A test queues
 * answers and may set a hook, then the code under test calls MessageBox, and Boxes or BoxTexts
 * hand back copies of the records. One mutex guards the queue, records, hook, cursor and counters.
 */
#include "platform/scripted_desktop.h"

namespace platform {

MessageAnswer ScriptedDesktop::MessageBox(const std::string& text, const std::string& caption, MessageIcon icon,
                                          MessageButtons buttons) {
    std::function<void(const RecordedBox&)> hook;
    RecordedBox box{text, caption, icon, buttons, MessageAnswer::Ok};
    {
        std::lock_guard lock(mutex_);
        // A queued answer is used as it is, without a check against the buttons.
        if (!answers_.empty()) {
            box.answer = answers_.front();
            answers_.pop_front();
        } else {
            box.answer = buttons == MessageButtons::RetryCancel ? MessageAnswer::Cancel : MessageAnswer::Ok;
        }
        // Recorded before the hook runs, so the hook already finds this box in Boxes().
        boxes_.push_back(box);
        hook = hook_;
    }
    // Runs on a copy and outside the lock: the hook may call back into this object, and mutex_ is
    // not recursive. An answer queued by the hook serves a later box, as this one's is already
    // chosen.
    if (hook) hook(box);
    return box.answer;
}

Cursor ScriptedDesktop::SetCursor(Cursor cursor) {
    std::lock_guard lock(mutex_);
    Cursor previous = cursor_;
    cursor_ = cursor;
    if (cursor == Cursor::Wait) ++waitCount_;
    return previous;
}

void ScriptedDesktop::SetForegroundWindow() {
    std::lock_guard lock(mutex_);
    ++foregroundCount_;
}

void ScriptedDesktop::QueueAnswers(std::initializer_list<MessageAnswer> answers) {
    std::lock_guard lock(mutex_);
    answers_.insert(answers_.end(), answers.begin(), answers.end());
}

void ScriptedDesktop::OnBox(std::function<void(const RecordedBox&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

std::vector<RecordedBox> ScriptedDesktop::Boxes() const {
    std::lock_guard lock(mutex_);
    return boxes_;
}

std::vector<std::string> ScriptedDesktop::BoxTexts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (const auto& b : boxes_) texts.push_back(b.text);
    return texts;
}

// The hook and the current cursor stay as they are.
void ScriptedDesktop::Clear() {
    std::lock_guard lock(mutex_);
    boxes_.clear();
    answers_.clear();
    waitCount_ = 0;
    foregroundCount_ = 0;
}

int ScriptedDesktop::WaitCursorCount() const {
    std::lock_guard lock(mutex_);
    return waitCount_;
}

int ScriptedDesktop::ForegroundCount() const {
    std::lock_guard lock(mutex_);
    return foregroundCount_;
}

Cursor ScriptedDesktop::CurrentCursor() const {
    std::lock_guard lock(mutex_);
    return cursor_;
}

}  // namespace platform
