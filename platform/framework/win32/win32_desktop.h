// Win32DesktopServices: the desktop services of the Win32 window. Message boxes are the system's
// own (MessageBoxW) owned by the main window; the wait cursor is the system's; SetForegroundWindow
// brings the main window to the front. The counterpart of platform/qt/qt_desktop.h.
//
// Threads: construct, SetMainWindow and Shutdown on the GUI thread (the thread whose message loop
// runs). MessageBox may be called from any thread: on the GUI thread it shows the box at once (the
// box runs its own modal loop); elsewhere it hands the box to the GUI thread and blocks the caller
// until the user answers. The GUI thread never waits for the caller, so a session thread that
// prompts cannot deadlock the window. SetCursor and SetForegroundWindow never block; they take
// effect on the GUI thread, in call order.
#pragma once

#include "platform/framework/win32/windows_api.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/framework/win32/gui_thread_queue.h"

namespace win32 {

// A box on screen, as its reader sees it.
struct ShownPrompt {
    std::string caption;
    std::string text;
    platform::MessageButtons buttons = platform::MessageButtons::Ok;
};

class Win32DesktopServices final : public platform::DesktopServices {
public:
    // `title` is the application's title, the caption of the connection and error boxes.
    explicit Win32DesktopServices(std::string title = "Pontiva");
    // Shutdown(), then destruction. GUI thread.
    ~Win32DesktopServices() override;
    Win32DesktopServices(const Win32DesktopServices&) = delete;
    Win32DesktopServices& operator=(const Win32DesktopServices&) = delete;

    platform::MessageAnswer MessageBox(const std::string& text, const std::string& caption, platform::MessageIcon icon,
                                       platform::MessageButtons buttons) override;
    platform::Cursor SetCursor(platform::Cursor cursor) override;
    void SetForegroundWindow() override;
    std::string AppTitle() const override { return title_; }

    // The window that owns the boxes and is brought to the front; may be null. GUI thread.
    void SetMainWindow(HWND window);

    // Ends all prompting: boxes still waiting to be shown, the box on screen and every later
    // MessageBox call are answered at once with Cancel (Retry/Cancel) or Ok. GUI thread; idempotent.
    void Shutdown();

    // Whether the wait cursor is up; the windows show it while the mouse is over them. GUI thread.
    static bool WaitCursorShown();

    // ---- For the window's test interface (GUI thread)
    // The newest box on screen, if any.
    std::optional<ShownPrompt> NewestPrompt() const;
    // Presses `answer` in the newest box on screen; false when there is none or it has no such
    // button.
    bool AnswerPrompt(platform::MessageAnswer answer);
    // Called on the GUI thread with every box as it appears.
    void SetPromptListener(std::function<void(const ShownPrompt&)> listener);
    // How many boxes are on screen or waiting to be shown. Any thread.
    int PendingBoxes() const;

private:
    struct Request;
    struct Shown {
        ShownPrompt prompt;
        HWND box = nullptr;  // known once the box is activated
    };

    platform::MessageAnswer ShowBox(const std::string& text, const std::string& caption, platform::MessageIcon icon,
                                    platform::MessageButtons buttons);
    static platform::MessageAnswer DefaultAnswer(platform::MessageButtons buttons);
    static LRESULT CALLBACK BoxHook(int code, WPARAM wParam, LPARAM lParam);

    const std::string title_;
    std::unique_ptr<GuiThreadQueue> gui_;
    HWND mainWindow_ = nullptr;
    std::function<void(const ShownPrompt&)> listener_;

    mutable std::mutex mutex_;
    std::condition_variable answered_;
    bool shutDown_ = false;
    std::vector<std::shared_ptr<Request>> waiting_;      // handed to the GUI thread, not yet shown
    std::vector<std::shared_ptr<Shown>> shown_;          // on screen now (nested boxes possible)
    platform::Cursor cursor_ = platform::Cursor::Arrow;  // as the callers set it
};

}  // namespace win32
