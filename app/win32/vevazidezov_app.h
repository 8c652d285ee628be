// CVevazIdezovApp on Win32: the application object of pontiva.exe. InitInstance brings the
// program up in the same fixed order as the Qt window's: COM's multithreaded apartment and the
// registration switches, the profile, the single-document template, the command line, the
// document with its main window and view, the title and the show state, the window's test
// interface, the debug client's Init (on the session thread) and the follower's 500 ms window
// timer. ExitInstance takes COM down. It keeps what the command line set and the pointers through
// which the lower layers reach the main frame and the debug client.
//
// Threads: GUI thread only; the lower layers read the contexts' members on the session thread.
#pragma once

#include <memory>
#include <string>

#include "app/ksx_command_line_info.h"
#include "debugger/app_context.h"
#include "editor/editor_context.h"
#include "platform/framework/win32/win_app.h"

class CMainFrame;
class WindowTestInterface;

class CVevazIdezovApp : public CWinApp, public AppContext, public EditorContext {
public:
    // No application name: the framework takes string 57344, "Pontiva". m_bForceReport is 1.
    CVevazIdezovApp();
    ~CVevazIdezovApp() override;

    BOOL InitInstance() override;
    // Takes COM down if InitComServer left it up, then the framework's exit; returns the exit
    // code: 0, or 1 when start-up or a registration failed.
    int ExitInstance() override;
    // Joins COM and handles "RegServer"/"UnregServer" when last on the command line. FALSE when
    // start-up must end (COM failed, or a registration switch was handled).
    BOOL InitComServer();
    // The about box, modal.
    void OnAbout();
    // 57664 (about) here, the rest to the framework.
    BOOL OnCmdMsg(unsigned id) override;
    // Ends the test interface, then the framework destroys frame and document.
    void CloseAllDocuments() override;
    CMainFrame* MainFrame() const;

    BOOL m_bComInitialised = FALSE;
    const CKsxCommandLineInfo& CommandLineInfo() const { return cmdInfo_; }

private:
    // How many lines the log keeps: the profile's Log\MaxLines when it is a positive number.
    void ApplyLogLimit(CMainFrame& frame);
    // Runs script 102 against the registry; false when it did not happen.
    bool UpdateRegistration(bool reg);

    CKsxCommandLineInfo cmdInfo_;
    std::unique_ptr<WindowTestInterface> testInterface_;
    bool aboutOpen_ = false;
};
