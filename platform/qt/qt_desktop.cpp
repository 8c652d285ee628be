/*
 * Shows message boxes, switches the wait cursor and raises the main window on the GUI thread,
 * whichever thread asks. A MessageBox call from another thread posts a closure to the queue and
 * sleeps on a condition variable until that closure, or Shutdown, marks the shared Request as
 * answered; on the GUI thread the box runs directly. One mutex guards the requests, the boxes on
 * screen and the shutdown flag, and it is free while a box runs, because the nested event loop may
 * need it. Shutdown has to run before the queue goes, or blocked callers would never wake.
 */
#include "platform/qt/qt_desktop.h"

#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMessageBox>
#include <QThread>

#include "platform/codepage.h"

namespace platform {

namespace {

QString ToQString(const std::string& narrow) { return QString::fromStdU16String(NarrowToWide(narrow)); }

// Without an application object no thread counts as the GUI thread, so MessageBox then takes the
// queued path.
bool OnGuiThread() { return qApp != nullptr && QThread::currentThread() == qApp->thread(); }

}  // namespace

// A box handed from another thread to the GUI thread, and its answer.
struct QtDesktopServices::Request {
    MessageButtons buttons = MessageButtons::Ok;
    // Set under mutex_ together with the answer; the blocked caller waits for this flag, so a
    // stray wake-up does no harm.
    bool answered = false;
    MessageAnswer answer = MessageAnswer::Ok;
};

QtDesktopServices::QtDesktopServices(std::string title)
    : title_(std::move(title)), gui_(std::make_unique<GuiThreadQueue>()) {}

QtDesktopServices::~QtDesktopServices() {
    Shutdown();
    // What is still queued dies with the queue; the cursor goes back to what it was.
    {
        // The other methods test gui_ and post under this same lock, so each finds either a live
        // queue or null.
        std::lock_guard lock(mutex_);
        gui_.reset();
    }
    // Cursor changes still queued were dropped, so what counts is the cursor really shown, not the
    // one last asked for.
    if (waitCursorShown_ && qApp != nullptr) QGuiApplication::restoreOverrideCursor();
}

MessageAnswer QtDesktopServices::DefaultAnswer(MessageButtons buttons) {
    return buttons == MessageButtons::RetryCancel ? MessageAnswer::Cancel : MessageAnswer::Ok;
}

MessageAnswer QtDesktopServices::MessageBox(const std::string& text, const std::string& caption, MessageIcon icon,
                                            MessageButtons buttons) {
    if (OnGuiThread()) return ShowBox(text, caption, icon, buttons);

    // Shared by the caller and the closure: after Shutdown the caller may return while the closure
    // still sits in the queue.
    auto request = std::make_shared<Request>();
    request->buttons = buttons;
    {
        std::lock_guard lock(mutex_);
        // Test and registration share one lock, so Shutdown either finds the request in waiting_
        // or the call is refused here.
        if (shutDown_ || !gui_) return DefaultAnswer(buttons);
        waiting_.push_back(request);
        gui_->Post([this, request, text, caption, icon, buttons] {
            {
                std::lock_guard guard(mutex_);
                if (request->answered) return;  // answered by Shutdown before it could be shown
                std::erase(waiting_, request);
            }
            const MessageAnswer answer = ShowBox(text, caption, icon, buttons);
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

MessageAnswer QtDesktopServices::ShowBox(const std::string& text, const std::string& caption, MessageIcon icon,
                                         MessageButtons buttons) {
    {
        std::lock_guard lock(mutex_);
        if (shutDown_) return DefaultAnswer(buttons);
    }
    // A box owned by a minimised window may stay hidden with it; then it stands on its own.
    QWidget* owner = mainWindow_ && !mainWindow_->isMinimized() ? mainWindow_.data() : nullptr;
    QMessageBox box(owner);
    box.setWindowTitle(ToQString(caption));
    box.setText(ToQString(text));
    // Otherwise Qt guesses the format, and text that looks like HTML would be rendered as such.
    box.setTextFormat(Qt::PlainText);
    switch (icon) {
        case MessageIcon::Warning: box.setIcon(QMessageBox::Warning); break;
        case MessageIcon::Information: box.setIcon(QMessageBox::Information); break;
        case MessageIcon::Error: box.setIcon(QMessageBox::Critical); break;
    }
    if (buttons == MessageButtons::RetryCancel) {
        box.setStandardButtons(QMessageBox::Retry | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Retry);
        box.setEscapeButton(QMessageBox::Cancel);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
        box.setDefaultButton(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
    }
    {
        std::lock_guard lock(mutex_);
        // Registered before the hook and exec so that Shutdown, called from the nested loop, can
        // find the box and reject it.
        shown_.emplace_back(&box);
    }
    if (hook_) hook_(box);
    box.exec();
    {
        std::lock_guard lock(mutex_);
        std::erase_if(shown_, [&](const QPointer<QMessageBox>& p) { return p.data() == &box; });
        if (shutDown_) return DefaultAnswer(buttons);
    }
    switch (box.standardButton(box.clickedButton())) {
        case QMessageBox::Retry: return MessageAnswer::Retry;
        case QMessageBox::Cancel: return MessageAnswer::Cancel;
        case QMessageBox::Ok: return MessageAnswer::Ok;
        default: return DefaultAnswer(buttons);
    }
}

Cursor QtDesktopServices::SetCursor(Cursor cursor) {
    std::lock_guard lock(mutex_);
    // Callers get the last cursor requested, even if the screen has not caught up: from Arrow, two
    // calls with Wait return Arrow, then Wait, and only the first posts a closure.
    const Cursor previous = cursor_;
    if (previous == cursor || !gui_) return previous;
    cursor_ = cursor;
    // Always queued, also from the GUI thread, so that changes take effect in call order.
    gui_->Post([this, cursor] {
        if (cursor == Cursor::Wait && !waitCursorShown_) {
            QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
            waitCursorShown_ = true;
        } else if (cursor == Cursor::Arrow && waitCursorShown_) {
            QGuiApplication::restoreOverrideCursor();
            waitCursorShown_ = false;
        }
    });
    return previous;
}

void QtDesktopServices::SetForegroundWindow() {
    std::lock_guard lock(mutex_);
    if (!gui_) return;
    // The window is tested when the closure runs, since it may have died after the call.
    gui_->Post([this] {
        if (!mainWindow_) return;
        mainWindow_->raise();
        mainWindow_->activateWindow();
    });
}

void QtDesktopServices::SetMainWindow(QWidget* window) { mainWindow_ = window; }

void QtDesktopServices::SetBoxHook(std::function<void(QMessageBox&)> hook) { hook_ = std::move(hook); }

void QtDesktopServices::Shutdown() {
    std::vector<QPointer<QMessageBox>> shown;
    {
        std::lock_guard lock(mutex_);
        if (shutDown_) return;
        shutDown_ = true;
        for (auto& request : waiting_) {
            request->answered = true;
            request->answer = DefaultAnswer(request->buttons);
        }
        waiting_.clear();
        // Copied so that reject runs without the lock: its signals may lead back into methods that
        // take mutex_, which is not recursive.
        shown = shown_;
        answered_.notify_all();
    }
    for (auto& box : shown)
        if (box) box->reject();
}

int QtDesktopServices::PendingBoxes() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(waiting_.size() + shown_.size());
}

}  // namespace platform
