#include "platform/framework/win32/win32_desktop.h"

#include <algorithm>
#include <atomic>

#include "platform/codepage.h"

namespace win32 {

namespace {

std::wstring Wide(const std::string& narrow) {
    const std::u16string wide = platform::NarrowToWide(narrow);
    return std::wstring(wide.begin(), wide.end());
}

std::atomic<bool> g_waitCursor{false};

// The box being shown on this (the GUI) thread, for the hook that learns its window.
thread_local std::shared_ptr<void> t_boxBeingShown;
thread_local HHOOK t_hook = nullptr;

}  // namespace

struct Win32DesktopServices::Request {
    platform::MessageButtons buttons = platform::MessageButtons::Ok;
    bool answered = false;
    platform::MessageAnswer answer = platform::MessageAnswer::Ok;
};

Win32DesktopServices::Win32DesktopServices(std::string title)
    : title_(std::move(title)), gui_(std::make_unique<GuiThreadQueue>()) {}

Win32DesktopServices::~Win32DesktopServices() {
    Shutdown();
    std::lock_guard lock(mutex_);
    gui_.reset();
    g_waitCursor = false;
}

platform::MessageAnswer Win32DesktopServices::DefaultAnswer(platform::MessageButtons buttons) {
    return buttons == platform::MessageButtons::RetryCancel ? platform::MessageAnswer::Cancel
                                                            : platform::MessageAnswer::Ok;
}

platform::MessageAnswer Win32DesktopServices::MessageBox(const std::string& text, const std::string& caption,
                                                         platform::MessageIcon icon, platform::MessageButtons buttons) {
    if (gui_ && gui_->OnGuiThread()) return ShowBox(text, caption, icon, buttons);

    auto request = std::make_shared<Request>();
    request->buttons = buttons;
    {
        std::lock_guard lock(mutex_);
        if (shutDown_ || !gui_) return DefaultAnswer(buttons);
        waiting_.push_back(request);
        gui_->Post([this, request, text, caption, icon, buttons] {
            {
                std::lock_guard guard(mutex_);
                if (request->answered) return;  // answered by Shutdown before it could be shown
                std::erase(waiting_, request);
            }
            const platform::MessageAnswer answer = ShowBox(text, caption, icon, buttons);
            std::lock_guard guard(mutex_);
            request->answered = true;
            request->answer = answer;
            answered_.notify_all();
        });
    }
    std::unique_lock lock(mutex_);
    answered_.wait(lock, [&] { return request->answered; });
    return request->answer;
}

LRESULT CALLBACK Win32DesktopServices::BoxHook(int code, WPARAM wParam, LPARAM lParam) {
    // The first window activated while the box is being shown is the box itself.
    if (code == HCBT_ACTIVATE && t_boxBeingShown) {
        static_cast<Shown*>(t_boxBeingShown.get())->box = reinterpret_cast<HWND>(wParam);
        t_boxBeingShown.reset();
    }
    return ::CallNextHookEx(t_hook, code, wParam, lParam);
}

platform::MessageAnswer Win32DesktopServices::ShowBox(const std::string& text, const std::string& caption,
                                                      platform::MessageIcon icon, platform::MessageButtons buttons) {
    auto shown = std::make_shared<Shown>();
    shown->prompt = {caption, text, buttons};
    {
        std::lock_guard lock(mutex_);
        if (shutDown_) return DefaultAnswer(buttons);
        shown_.push_back(shown);
    }
    UINT style = MB_SETFOREGROUND;
    switch (icon) {
        case platform::MessageIcon::Warning: style |= MB_ICONWARNING; break;
        case platform::MessageIcon::Information: style |= MB_ICONINFORMATION; break;
        case platform::MessageIcon::Error: style |= MB_ICONERROR; break;
    }
    style |= buttons == platform::MessageButtons::RetryCancel ? MB_RETRYCANCEL : MB_OK;
    // A box owned by a minimised window stays hidden with it; then it stands on its own.
    HWND owner = mainWindow_ != nullptr && ::IsWindow(mainWindow_) && !::IsIconic(mainWindow_) ? mainWindow_ : nullptr;
    if (owner == nullptr) style |= MB_TASKMODAL;

    if (listener_) listener_(shown->prompt);
    std::shared_ptr<void> previous = std::move(t_boxBeingShown);
    t_boxBeingShown = shown;
    const bool ownHook = t_hook == nullptr;
    if (ownHook) t_hook = ::SetWindowsHookExW(WH_CBT, &Win32DesktopServices::BoxHook, nullptr, ::GetCurrentThreadId());
    const int pressed = ::MessageBoxW(owner, Wide(text).c_str(), Wide(caption).c_str(), style);
    if (ownHook && t_hook != nullptr) {
        ::UnhookWindowsHookEx(t_hook);
        t_hook = nullptr;
    }
    t_boxBeingShown = std::move(previous);
    {
        std::lock_guard lock(mutex_);
        std::erase(shown_, shown);
        if (shutDown_) return DefaultAnswer(buttons);
    }
    switch (pressed) {
        case IDRETRY: return platform::MessageAnswer::Retry;
        case IDCANCEL:
            return buttons == platform::MessageButtons::Ok ? platform::MessageAnswer::Ok
                                                           : platform::MessageAnswer::Cancel;
        case IDOK: return platform::MessageAnswer::Ok;
        default: return DefaultAnswer(buttons);
    }
}

platform::Cursor Win32DesktopServices::SetCursor(platform::Cursor cursor) {
    std::lock_guard lock(mutex_);
    const platform::Cursor previous = cursor_;
    if (previous == cursor || !gui_) return previous;
    cursor_ = cursor;
    // Always queued, also from the GUI thread, so that changes take effect in call order.
    gui_->Post([cursor] {
        const bool wait = cursor == platform::Cursor::Wait;
        g_waitCursor = wait;
        ::SetCursor(::LoadCursorW(nullptr, MAKEINTRESOURCEW(wait ? 32514 : 32512)));  // IDC_WAIT, IDC_ARROW
    });
    return previous;
}

bool Win32DesktopServices::WaitCursorShown() { return g_waitCursor.load(); }

void Win32DesktopServices::SetForegroundWindow() {
    std::lock_guard lock(mutex_);
    if (!gui_) return;
    gui_->Post([this] {
        if (mainWindow_ != nullptr && ::IsWindow(mainWindow_)) ::SetForegroundWindow(mainWindow_);
    });
}

void Win32DesktopServices::SetMainWindow(HWND window) { mainWindow_ = window; }

void Win32DesktopServices::SetPromptListener(std::function<void(const ShownPrompt&)> listener) {
    listener_ = std::move(listener);
}

namespace {

WPARAM ButtonId(platform::MessageAnswer answer) {
    switch (answer) {
        case platform::MessageAnswer::Retry: return IDRETRY;
        case platform::MessageAnswer::Cancel: return IDCANCEL;
        case platform::MessageAnswer::Ok: return IDOK;
    }
    return IDCANCEL;
}

}  // namespace

void Win32DesktopServices::Shutdown() {
    std::vector<std::shared_ptr<Shown>> shown;
    {
        std::lock_guard lock(mutex_);
        if (shutDown_) return;
        shutDown_ = true;
        for (auto& request : waiting_) {
            request->answered = true;
            request->answer = DefaultAnswer(request->buttons);
        }
        waiting_.clear();
        shown = shown_;
        answered_.notify_all();
    }
    for (auto& box : shown)
        if (box->box != nullptr) ::PostMessageW(box->box, WM_COMMAND, ButtonId(DefaultAnswer(box->prompt.buttons)), 0);
}

std::optional<ShownPrompt> Win32DesktopServices::NewestPrompt() const {
    std::lock_guard lock(mutex_);
    if (shown_.empty()) return std::nullopt;
    return shown_.back()->prompt;
}

bool Win32DesktopServices::AnswerPrompt(platform::MessageAnswer answer) {
    std::shared_ptr<Shown> newest;
    {
        std::lock_guard lock(mutex_);
        if (shown_.empty()) return false;
        newest = shown_.back();
    }
    const bool retryCancel = newest->prompt.buttons == platform::MessageButtons::RetryCancel;
    const bool has = retryCancel ? answer != platform::MessageAnswer::Ok : answer == platform::MessageAnswer::Ok;
    if (!has || newest->box == nullptr) return false;
    ::PostMessageW(newest->box, WM_COMMAND, ButtonId(answer), 0);
    return true;
}

int Win32DesktopServices::PendingBoxes() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(waiting_.size() + shown_.size());
}

}  // namespace win32
