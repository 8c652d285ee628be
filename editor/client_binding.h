// CKsxVevazIdezov: the editor client bound to the debugger controller. Each of the 23 event
// operations asks the controller (CDebugger) to do the work and, when it succeeds, tells the editor
// the outcome: a confirmation, the new run state or the source location. Init carries the
// initialisation of both sides (the editor's Init, then the session with KESTRIX) for start-up, the
// editor's Init event, the window's commands and the follower's silent reconnection.
//
// Threads: not thread-safe. Every operation must run on the session thread (editor/session_thread.h),
// which also owns the controller it calls and the application's m_bForceReport. Operations block
// while remote calls run and while a prompt or an error box waits for its answer.
#pragma once

#include <cstdint>
#include <string>

#include "editor/ec_client.h"

class CDebugger;
class IMainFrame;

class CKsxVevazIdezov : public CEcVevazIdezov {
public:
    // Creates the editor's object and subscribes (see CEcVevazIdezov). m_pDebugger and m_pMainFrame
    // start null; the owner points them at its controller and frame before the first operation.
    // `desktop` shows the base class's error boxes and must outlive the client.
    explicit CKsxVevazIdezov(platform::DesktopServices* desktop = nullptr);
    // The same, with the event dispatcher in place before the subscription exists (the session
    // thread's queue), so that no event ever runs on the editor's thread.
    CKsxVevazIdezov(platform::DesktopServices* desktop, EventDispatcher dispatcher);
    ~CKsxVevazIdezov() override;

    // Init(module, silent): refused (0, nothing else) while m_bStopped is set. With silent 0 the
    // editor's Init is called first and each failure shows its error box; with silent non-zero
    // the editor's Init is skipped and nothing is shown. On success reports the state found and
    // returns ConfirmStart("")'s result.
    int Init(std::string module, int silent) override;
    int Exit() override;
    // Clears m_bStopped, starts the target (connecting first if needed), reports the state and
    // forces the follower's next report.
    int StartDebugging() override;
    // Ends the session, tells the editor DebuggingStopped and sets m_bStopped.
    int StopDebugging() override;
    int Break() override;
    int Restart() override;
    int AddBreakpoint(std::string file, LONG line) override;
    int RemoveBreakpoint(std::string file, LONG line) override;
    int RequestA() override;
    int TextRequestA(std::string text) override;
    int EnableBreakpoint(std::string file, LONG line) override;
    int RequestB() override;
    int TextRequestB(std::string text) override;
    int DisableBreakpoint(std::string file, LONG line) override;
    int RequestC() override;
    int TextRequestC(std::string text) override;
    int StepOver() override;
    int StepInto() override;
    int StepOut() override;
    int GetValue(std::string name) override;
    int AddWatchVariable(std::string name) override;
    int RemoveWatchVariable(std::string name) override;
    int GoToSelection() override;
    // ShowValue with the value the last GetValue of `name` read, without asking KESTRIX again;
    // nothing (0) when that GetValue told the editor nothing. Another name: GetValue(name).
    int ShowValueAgain(std::string name) override;

    std::uint8_t m_bStopped = 0;         // set by StopDebugging, cleared by StartDebugging
    CDebugger* m_pDebugger = nullptr;    // the frame's controller, not owned
    IMainFrame* m_pMainFrame = nullptr;  // owner of this class's boxes, not owned

private:
    // Tells the editor what a fresh connection found (Running, Stopped with its location, or
    // nothing), then ConfirmStart(""); returns ConfirmStart's result.
    int ReportConnection();
    // The binding's own error box: error icon, OK, the application's title as caption.
    void ErrorBox(const std::string& text);
    // The desktop that owns this class's boxes: the frame's, else the one given at construction.
    platform::DesktopServices* Desktop();

    // What the last GetValue read, for ShowValueAgain.
    std::string lastValueName_;
    bool lastValueRead_ = false;
    com::VARIANT lastValue_{};
};
