#include "platform/framework/win32/gui_thread_queue.h"

namespace win32 {

namespace {

constexpr wchar_t kClassName[] = L"PontivaGuiThreadQueue";
constexpr UINT kWake = WM_APP + 1;

}  // namespace

GuiThreadQueue::GuiThreadQueue() : threadId_(::GetCurrentThreadId()) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &GuiThreadQueue::WindowProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kClassName;
    ::RegisterClassExW(&windowClass);  // fails harmlessly when the class exists
    window_ =
        ::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, windowClass.hInstance, nullptr);
    if (window_ != nullptr) ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

GuiThreadQueue::~GuiThreadQueue() {
    if (window_ != nullptr) {
        ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        ::DestroyWindow(window_);
    }
}

void GuiThreadQueue::Post(std::function<void()> task) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        wake = !wakePending_;
        wakePending_ = true;
    }
    if (wake && window_ != nullptr) ::PostMessageW(window_, kWake, 0, 0);
}

void GuiThreadQueue::RunPending() {
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard lock(mutex_);
        tasks.swap(tasks_);
        wakePending_ = false;
    }
    for (auto& task : tasks) task();
}

LRESULT CALLBACK GuiThreadQueue::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kWake) {
        if (auto* queue = reinterpret_cast<GuiThreadQueue*>(::GetWindowLongPtrW(window, GWLP_USERDATA)))
            queue->RunPending();
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace win32
