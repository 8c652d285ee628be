/*
 * Stands in for a desktop: prompts get a fixed answer and the cursor is only a remembered value.
 */
#include "dap/client_desktop.h"

namespace dap {

platform::MessageAnswer ClientDesktop::MessageBox(const std::string& text, const std::string&,
                                                  platform::MessageIcon icon, platform::MessageButtons buttons) {
    // Calling an empty std::function would throw, hence the test; mutex_ is not held here, so the
    // handler may call SetCursor.
    if (handler_) handler_(text, icon, buttons);
    return buttons == platform::MessageButtons::RetryCancel ? platform::MessageAnswer::Cancel
                                                            : platform::MessageAnswer::Ok;
}

platform::Cursor ClientDesktop::SetCursor(platform::Cursor cursor) {
    std::lock_guard lock(mutex_);
    const platform::Cursor previous = cursor_;
    cursor_ = cursor;
    return previous;
}

}  // namespace dap
