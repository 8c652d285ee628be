// Desktop services that the controller, the editor client and the binding need of the window
// system: modal message boxes, the wait cursor, bringing the main window to the front and the
// application's title. The Qt implementation (platform/qt) shows real boxes on the GUI thread;
// tests use ScriptedDesktop (platform/scripted_desktop.h).
//
// Every call may be made from any thread. MessageBox blocks its caller until the box is answered;
// an implementation must not require the caller to be the GUI thread.
#pragma once

#include <string>

// <windows.h> renames MessageBox to MessageBoxA; the member below keeps its own name.
#if defined(_WIN32) && defined(MessageBox)
#undef MessageBox
#endif

namespace platform {

enum class MessageIcon { Warning, Information, Error };
enum class MessageButtons { Ok, RetryCancel };
enum class MessageAnswer { Ok, Retry, Cancel };
enum class Cursor { Arrow, Wait };

class DesktopServices {
public:
    virtual ~DesktopServices() = default;

    // Shows a modal box owned by the main window and returns the button the user chose.
    virtual MessageAnswer MessageBox(const std::string& text, const std::string& caption, MessageIcon icon,
                                     MessageButtons buttons) = 0;
    // Sets the cursor and returns the one it replaces, so the caller can put it back.
    virtual Cursor SetCursor(Cursor cursor) = 0;
    // Brings the main window to the foreground.
    virtual void SetForegroundWindow() = 0;
    // The application's title, used as caption of connection and error boxes ("Pontiva").
    virtual std::string AppTitle() const = 0;
};

}  // namespace platform
