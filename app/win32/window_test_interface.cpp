/*
 * Carries out test requests that arrive on a pipe's thread and sends back what the window shows or
 * did. OnPipeThread queues each request to the GUI thread, where Handle runs it and builds the
 * reply; the pipe's thread sleeps on a condition variable until the reply is there, the wait runs
 * out or the interface goes. Only the reply and the flags of that hand-over are guarded by the
 * mutex. The frame, the list of prompts and the remembered close request have no lock, so Handle
 * must stay on the GUI thread.
 */
#include "app/win32/window_test_interface.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>

#include "app/log_document.h"
#include "app/main_frame_logic.h"
#include "app/resources.h"
#include "app/win32/log_view.h"
#include "app/win32/main_frame.h"
#include "app/win32/wide_text.h"
#include "platform/c_escape.h"
#include "platform/framework/win32/screenshot.h"
#include "platform/framework/win32/win32_desktop.h"

namespace {

// How long a request waits for the GUI thread (a modal loop keeps serving it).
constexpr std::chrono::seconds kGuiWait{20};

std::string Escaped(const std::string& utf8) { return platform::CEscape(utf8); }
std::string Escaped(const std::wstring& wide) { return platform::CEscape(win32ui::ToUtf8(wide)); }
// Narrow program texts must come through here. Passed straight to Escaped they would compile too,
// but their ANSI bytes would be taken for UTF-8.
std::string EscapedNarrow(const std::string& narrow) { return Escaped(win32ui::FromNarrow(narrow)); }

const char* ButtonsName(platform::MessageButtons buttons) {
    return buttons == platform::MessageButtons::RetryCancel ? "RetryCancel" : "Ok";
}

std::string PromptLine(const win32::ShownPrompt& prompt) {
    // The tabs are added after escaping, so they stay real separators between the three fields.
    return EscapedNarrow(prompt.caption) + "\t" + EscapedNarrow(prompt.text) + "\t" + ButtonsName(prompt.buttons);
}

// The rest of `request` after its first word, and that word.
std::pair<std::string, std::string> SplitWord(const std::string& request) {
    // Only the first space cuts: "log 500" gives "log" and "500", while with two spaces the second
    // stays at the front of the rest and ParseNumber refuses it.
    const std::size_t cut = request.find(' ');
    if (cut == std::string::npos) return {request, {}};
    return {request.substr(0, cut), request.substr(cut + 1)};
}

bool ParseNumber(const std::string& text, unsigned long long& number) {
    // The digit check comes first because strtoull alone would accept leading blanks, a sign and
    // trailing text. A number too large for the type becomes its largest value and still counts as
    // parsed; on false, `number` is left as it was.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    number = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

}  // namespace

// Held jointly by the interface and by each request under way, so the mutex and the condition
// variable outlive the interface if it is destroyed while a request waits. Once `alive` is false
// it stays so.
struct WindowTestInterface::Shared {
    std::mutex mutex;
    std::condition_variable done;
    bool alive = true;
};

std::wstring WindowTestInterface::PipeName() {
    wchar_t name[200] = {};
    const DWORD length = ::GetEnvironmentVariableW(L"PONTIVA_WINDOW_PIPE", name, 200);
    // The call returns 0 when the variable is unset or empty, and the size needed when the value
    // does not fit. Names of 1 to 199 characters are therefore used; otherwise the process id
    // names the pipe.
    if (length > 0 && length < 200) return name;
    return L"pontiva-window-" + std::to_wstring(::GetCurrentProcessId());
}

WindowTestInterface::WindowTestInterface(win32::Win32DesktopServices* desktop)
    : desktop_(desktop),
      shared_(std::make_shared<Shared>()),
      server_(PipeName(), [this](const std::string& request) { return OnPipeThread(request); }) {
    if (desktop_ != nullptr)
        desktop_->SetPromptListener(
            [this](const win32::ShownPrompt& prompt) { prompts_.push_back(PromptLine(prompt)); });
}

WindowTestInterface::~WindowTestInterface() {
    {
        // The flag changes under the mutex so that a waiting thread cannot miss it between testing
        // its condition and falling asleep.
        std::lock_guard lock(shared_->mutex);
        shared_->alive = false;
    }
    // Wake the waiting request before stopping the server: its work is queued to this very thread,
    // which is busy here, so it could otherwise only sit out its time limit.
    shared_->done.notify_all();
    server_.Stop();
    // The listener captured `this`, so it must not stay behind.
    if (desktop_ != nullptr) desktop_->SetPromptListener(nullptr);
}

bool WindowTestInterface::Start() { return server_.Start(); }

void WindowTestInterface::SetFrame(CMainFrame* frame) {
    frame_ = frame;
    if (frame_ != nullptr && closeRequested_) frame_->PostClose();
}

std::vector<std::string> WindowTestInterface::OnPipeThread(const std::string& request) {
    // The queued work holds its own references to these three objects, because it may run after
    // the wait below has given up or the interface is gone. A request answered "error busy" can
    // thus still be carried out later; its reply is then dropped.
    auto shared = shared_;
    auto reply = std::make_shared<std::vector<std::string>>();
    auto answered = std::make_shared<bool>(false);
    gui_.Post([this, shared, reply, answered, request] {
        {
            // `this` may be dangling until this check has passed. The destructor runs on the same
            // thread, so it cannot slip in between the check and the call of Handle. The lock is
            // released before Handle, since the waiting thread needs the mutex to return when its
            // time is up.
            std::lock_guard lock(shared->mutex);
            if (!shared->alive) return;
        }
        std::vector<std::string> lines = Handle(request);
        std::lock_guard lock(shared->mutex);
        *reply = std::move(lines);
        *answered = true;
        shared->done.notify_all();
    });
    std::unique_lock lock(shared->mutex);
    if (!shared->done.wait_for(lock, kGuiWait, [&] { return *answered || !shared->alive; })) return {"error busy"};
    // A finished reply wins over closing: if both happened, the client still gets its answer.
    if (!*answered) return {"error closing"};
    return *reply;
}

std::vector<std::string> WindowTestInterface::Handle(const std::string& request) {
    const auto [verb, rest] = SplitWord(request);
    std::vector<std::string> out = {"ok"};
    if (verb == "prompt") {
        const auto prompt = desktop_ != nullptr ? desktop_->NewestPrompt() : std::nullopt;
        out.push_back(prompt ? "prompt " + PromptLine(*prompt) : std::string("none"));
        return out;
    }
    if (verb == "prompts") {
        for (const std::string& prompt : prompts_) out.push_back("prompt " + prompt);
        return out;
    }
    if (verb == "answer") {
        platform::MessageAnswer answer;
        if (rest == "Ok")
            answer = platform::MessageAnswer::Ok;
        else if (rest == "Retry")
            answer = platform::MessageAnswer::Retry;
        else if (rest == "Cancel")
            answer = platform::MessageAnswer::Cancel;
        else
            return {"error answer takes Ok, Retry or Cancel"};
        out.push_back(desktop_ != nullptr && desktop_->AnswerPrompt(answer) ? "answered" : "none");
        return out;
    }
    if (verb == "window") {
        out.push_back(frame_ != nullptr ? "yes" : "no");
        return out;
    }
    if (verb == "close" && frame_ == nullptr) {
        // During start-up: its boxes are answered at once, and the window closes as it appears.
        if (desktop_ != nullptr) desktop_->Shutdown();
        closeRequested_ = true;
        out.push_back("closing");
        return out;
    }
    // A new verb that uses the frame belongs in this list, or it would run with a null frame_.
    // "close" is not in it because its case without a window has returned above.
    static const char* const kWindowVerbs[] = {"log", "status", "menu", "command", "screenshot"};
    if (frame_ == nullptr &&
        std::find(std::begin(kWindowVerbs), std::end(kWindowVerbs), verb) != std::end(kWindowVerbs))
        return {"error no window"};
    CMainFrame& frame = *frame_;
    if (verb == "log") {
        unsigned long long first = 0;
        if (!rest.empty() && !ParseNumber(rest, first)) return {"error log takes a line number"};
        CVevazIdezovDoc* document = frame.GetActiveDocument();
        if (document == nullptr) return {"error no document"};
        const CVevazIdezovDoc::LineRange range = document->CopyLines(first, 10000);
        // The client must count from this number, which is the copied range's own start, not the
        // one it asked for.
        out.push_back("first " + std::to_string(range.first));
        for (const std::string& line : range.lines) out.push_back("line " + EscapedNarrow(line));
        return out;
    }
    if (verb == "status") {
        const SessionStatus& status = frame.Status();
        HWND window = frame.GetSafeHwnd();
        out.push_back("title " + Escaped(frame.GetWindowText()));
        // Hidden is tested first, since a minimized window still counts as visible to
        // IsWindowVisible.
        out.push_back(std::string("show ") + (!::IsWindowVisible(window) ? "hidden"
                                              : ::IsIconic(window)       ? "minimized"
                                                                         : "normal"));
        out.push_back(std::string("foreground ") + (::GetForegroundWindow() == window ? "yes" : "no"));
        RECT rect{};
        ::GetWindowRect(window, &rect);
        WINDOWPLACEMENT placement{};
        // GetWindowPlacement fails unless the length is set beforehand.
        placement.length = sizeof placement;
        ::GetWindowPlacement(window, &placement);
        // This is the restored position, even while the window is minimized or maximized. Left 100
        // and right 600 are reported as width 500.
        const RECT& normal = placement.rcNormalPosition;
        out.push_back("place " + std::to_string(normal.left) + " " + std::to_string(normal.top) + " " +
                      std::to_string(normal.right - normal.left) + " " + std::to_string(normal.bottom - normal.top));
        out.push_back(std::string("statusbar ") + (frame.StatusBarVisible() ? "shown" : "hidden"));
        out.push_back(std::string("timer ") + (frame.PollTimerActive() ? "on" : "off"));
        out.push_back(std::string("cursor ") + (win32::Win32DesktopServices::WaitCursorShown() ? "wait" : "arrow"));
        out.push_back("message " + Escaped(frame.MessageText()));
        out.push_back("state " + Escaped(frame.StateText()));
        for (const std::wstring& pane : frame.PaneTexts()) out.push_back("pane " + Escaped(pane));
        out.push_back("link " + status.linkState);
        out.push_back("target " + status.targetState);
        out.push_back("stop " + EscapedNarrow(status.stopFile) + "\t" + std::to_string(status.stopLine));
        out.push_back("lines " + std::to_string(frame.m_nLogLines));
        return out;
    }
    if (verb == "menu") {
        for (const CMainFrame::MenuEntry& entry : frame.MenuEntries())
            out.push_back("item " + Escaped(entry.popup) + "\t" + Escaped(entry.text) + "\t" +
                          std::to_string(entry.command) + "\t" + (entry.enabled ? "enabled" : "disabled") + "\t" +
                          (entry.checked ? "checked" : "unchecked"));
        return out;
    }
    if (verb == "command") {
        unsigned long long id = 0;
        if (!ParseNumber(rest, id)) return {"error command takes a number"};
        const auto command = static_cast<unsigned>(id);
        if (!frame.IsKnownCommand(command)) {
            out.push_back("unknown");
        } else if (!frame.IsCommandEnabled(command)) {
            out.push_back("refused");
        } else {
            // Run from the message loop, so a command that opens a box (the about box) does not
            // hold the reply back.
            CMainFrame* window = &frame;
            gui_.Post([window, command] { window->OnCmdMsg(command); });
            // Says only that the command was queued; its effects come after this reply is built.
            out.push_back("ran");
        }
        return out;
    }
    if (verb == "screenshot") {
        const std::wstring path = win32ui::FromUtf8(rest);
        // The shortest path accepted is one like "a.png"; ".png" alone is refused, and so is
        // "A.PNG", as case counts.
        if (path.size() < 5 || path.substr(path.size() - 4) != L".png") return {"error screenshot takes a .png path"};
        ::UpdateWindow(frame.GetSafeHwnd());
        // The UpdateWindow call has to come first: it paints at once what still waits for a paint
        // message.
        out.push_back(win32::SaveWindowPng(frame.GetSafeHwnd(), path) ? "saved" : "failed");
        return out;
    }
    if (verb == "close") {
        frame.PostClose();
        out.push_back("closing");
        return out;
    }
    return {"error unknown request " + Escaped(verb)};
}
