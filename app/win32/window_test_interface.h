// WindowTestInterface: the window's test protocol, so that tests and tools read what a user sees
// and act as a user does without reading another process's window (which does not work under
// Wine). It serves the named pipe \\.\pipe\NAME to processes of the same user only: NAME is the
// environment's PONTIVA_WINDOW_PIPE when set, else pontiva-window-PID (PID: the program's process
// id). The protocol is in the README ("The Windows window's test protocol"): one request line, the
// reply's lines, an empty line. It starts before the main window exists, so a box that start-up
// shows can be read and answered; what needs the window says "error no window" until then.
//
// Threads: construct, Start, SetFrame and destroy on the GUI thread; requests are carried out on the
// GUI thread (the pipe's thread waits for them, and gives up when the interface stops).
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/framework/win32/gui_thread_queue.h"
#include "platform/framework/win32/pipe_server.h"

class CMainFrame;
namespace win32 {
class Win32DesktopServices;
}

class WindowTestInterface {
public:
    // The pipe's name (without the \\.\pipe\ prefix): PONTIVA_WINDOW_PIPE, or pontiva-window-PID.
    static std::wstring PipeName();

    // `desktop` (may be null) is the one whose boxes the program shows.
    explicit WindowTestInterface(win32::Win32DesktopServices* desktop);
    // Stops serving; a request waiting for the GUI thread is answered "error closing".
    ~WindowTestInterface();
    WindowTestInterface(const WindowTestInterface&) = delete;
    WindowTestInterface& operator=(const WindowTestInterface&) = delete;

    bool Start();
    // The main window, once it exists; null when it goes.
    // A "close" that came before it closes it as soon as it exists.
    void SetFrame(CMainFrame* frame);

    // One request, on the GUI thread: the reply's lines.
    std::vector<std::string> Handle(const std::string& request);

private:
    struct Shared;
    std::vector<std::string> OnPipeThread(const std::string& request);

    CMainFrame* frame_ = nullptr;
    win32::Win32DesktopServices* desktop_;
    win32::GuiThreadQueue gui_;  // the pipe's requests to the GUI thread
    std::shared_ptr<Shared> shared_;
    bool closeRequested_ = false;
    std::vector<std::string> prompts_;  // every box shown, as "CAPTION\tTEXT\tBUTTONS" (escaped)
    win32::LinePipeServer server_;
};
