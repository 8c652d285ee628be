// QtDesktopServices: the desktop services of the Qt application. Message boxes are real
// QMessageBoxes owned by the main window, the wait cursor is Qt's override cursor.
//
// Threads: construct, SetMainWindow and Shutdown on the GUI thread (the thread of the
// QApplication, which must exist). MessageBox may be called from any thread: on the GUI thread it
// shows the box at once (nested event loop); elsewhere it hands the box to the GUI thread (queued)
// and blocks the caller until the user answers. The GUI thread never waits for the caller, so a
// session thread that prompts cannot deadlock the window. SetCursor and SetForegroundWindow never
// block; they take effect on the GUI thread, in call order.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "platform/desktop.h"
#include "platform/qt/gui_thread_queue.h"

class QMessageBox;

namespace platform {

class QtDesktopServices final : public DesktopServices {
public:
    // `title` is the application's title, the caption of the connection and error boxes.
    explicit QtDesktopServices(std::string title = "Pontiva");
    // Shutdown(), then destruction. GUI thread.
    ~QtDesktopServices() override;
    QtDesktopServices(const QtDesktopServices&) = delete;
    QtDesktopServices& operator=(const QtDesktopServices&) = delete;

    MessageAnswer MessageBox(const std::string& text, const std::string& caption, MessageIcon icon,
                             MessageButtons buttons) override;
    Cursor SetCursor(Cursor cursor) override;
    void SetForegroundWindow() override;
    std::string AppTitle() const override { return title_; }

    // The window that owns the boxes and is brought to the front; may be null. Not owned; it may
    // die first (the pointer is guarded). GUI thread.
    void SetMainWindow(QWidget* window);

    // Ends all prompting: boxes still waiting to be shown, the box on screen and every later
    // MessageBox call are answered at once with Cancel (Retry/Cancel) or Ok. Used when the window
    // closes, so a session thread blocked in a prompt can finish. GUI thread; idempotent.
    void Shutdown();

    // Called on the GUI thread with each box right before it is shown (tests answer it from here,
    // e.g. with a single-shot timer). Set before boxes can appear.
    void SetBoxHook(std::function<void(QMessageBox&)> hook);

    // How many boxes are on screen or waiting to be shown. Any thread.
    int PendingBoxes() const;

private:
    struct Request;

    // Shows one box modally and returns the answer. GUI thread.
    MessageAnswer ShowBox(const std::string& text, const std::string& caption, MessageIcon icon,
                          MessageButtons buttons);
    static MessageAnswer DefaultAnswer(MessageButtons buttons);

    const std::string title_;
    std::unique_ptr<GuiThreadQueue> gui_;  // hands boxes, cursor changes and raising to the GUI thread
    QPointer<QWidget> mainWindow_;
    std::function<void(QMessageBox&)> hook_;

    mutable std::mutex mutex_;
    std::condition_variable answered_;
    bool shutDown_ = false;
    std::vector<std::shared_ptr<Request>> waiting_;  // handed to the GUI thread, not yet answered
    std::vector<QPointer<QMessageBox>> shown_;       // on screen now (nested boxes possible)
    Cursor cursor_ = Cursor::Arrow;                  // as the callers set it
    bool waitCursorShown_ = false;                   // as the screen shows it; GUI thread only
};

}  // namespace platform
