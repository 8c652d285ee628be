// The desktop services of a session without a window: every prompt goes to a handler (the DAP
// session, which tells the client) and is answered at once, Cancel where Retry/Cancel is asked and
// OK otherwise, so the session thread never waits for a user. Thread-safe.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "platform/desktop.h"

namespace dap {

class ClientDesktop : public platform::DesktopServices {
public:
    using PromptHandler =
        std::function<void(const std::string& text, platform::MessageIcon icon, platform::MessageButtons buttons)>;
    // `handler` runs on the thread that prompts, before the answer is given.
    explicit ClientDesktop(PromptHandler handler) : handler_(std::move(handler)) {}

    platform::MessageAnswer MessageBox(const std::string& text, const std::string& caption, platform::MessageIcon icon,
                                       platform::MessageButtons buttons) override;
    platform::Cursor SetCursor(platform::Cursor cursor) override;
    void SetForegroundWindow() override {}
    std::string AppTitle() const override { return "Pontiva"; }

private:
    PromptHandler handler_;
    std::mutex mutex_;
    platform::Cursor cursor_ = platform::Cursor::Arrow;
};

}  // namespace dap
