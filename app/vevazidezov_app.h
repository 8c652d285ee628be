// CVevazIdezovApp: the application object. InitInstance brings the program up in a fixed order:
// COM and the registration switches, the profile, the single-document template, the command line,
// the document with its main window and view, the window's title and show state, the program's bus
// name, the debug client's Init (on the session thread) and the follower's 500 ms timer.
// ExitInstance takes COM down. The object also keeps what the command line set (start script,
// KESTRIX node and port) and the pointers through which the lower layers reach the main frame and
// the debug client (AppContext and EditorContext: it installs itself as TheApp() and
// TheEditorContext()).
//
// Threads: GUI thread only; the lower layers read the contexts' members on the session thread.
#pragma once

#include <memory>
#include <string>

#include <QString>

#include "app/ksx_command_line_info.h"
#include "debugger/app_context.h"
#include "editor/editor_context.h"
#include "platform/framework/qt/win_app.h"

class CMainFrame;
class PontivaBus;
namespace editor::bus {
class EcDebugBusBridge;
}
namespace platform {
class GuiThreadQueue;
}

class CVevazIdezovApp : public CWinApp, public AppContext, public EditorContext {
public:
    // No application name: the framework takes string 57344, "Pontiva". m_bForceReport is 1.
    CVevazIdezovApp();
    ~CVevazIdezovApp() override;

    // TRUE lets the event loop run; FALSE ends the process (ExitInstance still runs).
    BOOL InitInstance() override;
    // Takes COM down if InitComServer left it up, then the framework's exit (profile); returns
    // the exit code: 0, or 1 when start-up failed for a reason other than a registration switch.
    int ExitInstance() override;
    // Joins COM and handles "RegServer"/"UnregServer" when last on the command line. FALSE when
    // start-up must end (COM failed, or a registration switch was handled).
    BOOL InitComServer();
    // The about box, modal.
    void OnAbout();
    // 57664 (about) here, the rest to the framework.
    BOOL OnCmdMsg(unsigned id) override;
    // Gives the bus name up, then the framework destroys frame and document.
    void CloseAllDocuments() override;
    // The main window (mainWindow_) as the program's frame, or null.
    CMainFrame* MainFrame() const;

    BOOL m_bComInitialised = FALSE;

    // ---- For tests and tools; set before InitInstance.
    struct Options {
        bool editorOnBus = true;   // reach the editor's debug server on the session bus
        bool claimBusName = true;  // own io.pontiva.Pontiva while the window exists
        QString registrationFile;  // the registration store's file; empty: its usual place
    };
    void SetOptions(Options options) { options_ = std::move(options); }
    // What the last InitInstance parsed.
    const CKsxCommandLineInfo& CommandLineInfo() const { return cmdInfo_; }
    // The bus service while the window exists (whether it got the name or not), else null.
    PontivaBus* Bus() const { return bus_.get(); }

private:
    // How many lines the log keeps: the profile's "Log/MaxLines" when it is a positive number,
    // else the document's default (100,000).
    void ApplyLogLimit(CMainFrame& frame);
    // Runs script 102 and writes (or deletes) the activation file of the program's bus name.
    // False, with the reason on the error stream, when it did not happen.
    bool UpdateRegistration(bool reg);

    Options options_;
    CKsxCommandLineInfo cmdInfo_;
    std::unique_ptr<platform::GuiThreadQueue> gui_;  // what the bridge's thread hands the window; outlives the bridge
    std::unique_ptr<editor::bus::EcDebugBusBridge> bridge_;
    std::unique_ptr<PontivaBus> bus_;
};
