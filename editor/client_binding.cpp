/*
 * Carries out the editor's debugging requests on the controller behind m_pDebugger and reports the
 * outcome through the inherited event methods. An operation typically checks the controller
 * pointer, makes the call, returns 0 without any confirmation if it is refused, and otherwise
 * returns what the confirming event returned. Init and StartDebugging share ReportConnection,
 * which brings the editor up to date with the controller's state. GetValue keeps a copy of the
 * last value read, so that ShowValueAgain can repeat it without a new read.
 */
#include "editor/client_binding.h"

#include <utility>

#include "debugger/app_context.h"
#include "debugger/debugger.h"
#include "editor/editor_context.h"
#include "link/ksx.h"

namespace {

// Marks the follower's next tick to report state and location even if neither changed.
void ForceReport() { TheEditorContext().m_bForceReport = 1; }

// Frees a VARIANT's contents when the operation ends, also when a text conversion throws.
class VariantGuard {
public:
    // Initialised first so that the clear in the destructor is valid even when nothing was ever
    // stored.
    VariantGuard() { com::VariantInit(&value_); }
    ~VariantGuard() { com::VariantClear(&value_); }
    // A copy would hold the same string pointer, and both guards would free it.
    VariantGuard(const VariantGuard&) = delete;
    VariantGuard& operator=(const VariantGuard&) = delete;
    com::VARIANT* get() { return &value_; }
    com::VARIANT& value() { return value_; }

private:
    com::VARIANT value_;
};

}  // namespace

CKsxVevazIdezov::CKsxVevazIdezov(platform::DesktopServices* desktop) : CEcVevazIdezov(desktop) {}

CKsxVevazIdezov::CKsxVevazIdezov(platform::DesktopServices* desktop, EventDispatcher dispatcher)
    : CEcVevazIdezov(desktop, std::move(dispatcher)) {}

// lastValue_ is a copy with its own string, made in GetValue, so it has to be freed here.
CKsxVevazIdezov::~CKsxVevazIdezov() { com::VariantClear(&lastValue_); }

// The main frame's desktop takes precedence once there is a main frame. The result may be null, in
// which case ErrorBox shows nothing.
platform::DesktopServices* CKsxVevazIdezov::Desktop() { return m_pMainFrame ? &m_pMainFrame->Desktop() : desktop_; }

void CKsxVevazIdezov::ErrorBox(const std::string& text) {
    if (platform::DesktopServices* desktop = Desktop())
        desktop->MessageBox(text, desktop->AppTitle(), platform::MessageIcon::Error, platform::MessageButtons::Ok);
}

// Uses m_pDebugger unchecked, so callers test it first. A stopped target is announced as started,
// then halted, then with its location; NotConnected and Down send none of these. The result is
// that of ConfirmStart alone, which is sent in every state.
int CKsxVevazIdezov::ReportConnection() {
    switch (m_pDebugger->m_nState) {
        case Running: DebuggingStarted(); break;
        case Stopped:
            DebuggingStarted();
            TargetHalted();
            ShowStopLocation(m_pDebugger->m_strSourceFile, m_pDebugger->m_nLine);
            break;
        case NotConnected:
        case Down: break;
    }
    return ConfirmStart("");
}

// Every controller call below is refused while the client has not been bound to a controller;
// the owner binds it before it lets anything call the client.

int CKsxVevazIdezov::Init(std::string module, int silent) {
    // StopDebugging sets this flag and StartDebugging clears it, so an Init that follows a stop
    // returns 0 without a message box.
    if (m_bStopped) return 0;
    if (!m_pDebugger) return 0;
    // A nonzero `silent` skips InitEditor altogether as well as the message boxes. The editor
    // comes first: if it fails, the controller is not touched.
    if (silent == 0 && !InitEditor(module)) {
        ErrorBox("EasyCODE initialization failed!");
        return 0;
    }
    if (!m_pDebugger->Init(module, silent)) {
        // A window that closes ended the attempt: the user asked to go, not to hear why it failed.
        if (silent == 0 && !ksx::WaitsInterrupted()) ErrorBox("Connection to KESTRIX failed!");
        return 0;
    }
    return ReportConnection();
}

int CKsxVevazIdezov::Exit() {
    if (!m_pDebugger || !m_pDebugger->Exit()) return 0;
    return ConfirmExit();
}

int CKsxVevazIdezov::StartDebugging() {
    // Cleared before the checks, so even a refused start lets a later Init through again.
    m_bStopped = 0;
    if (!m_pDebugger || !m_pDebugger->Start()) return 0;
    const int result = ReportConnection();
    ForceReport();
    return result;
}

int CKsxVevazIdezov::StopDebugging() {
    if (!m_pDebugger || !m_pDebugger->Stop()) return 0;
    const int result = DebuggingStopped();
    // Reached only when the controller agreed to stop; a refused stop leaves Init usable.
    m_bStopped = 1;
    return result;
}

int CKsxVevazIdezov::Break() {
    if (!m_pDebugger || !m_pDebugger->Break()) return 0;
    const int result = TargetHalted();
    ForceReport();
    return result;
}

int CKsxVevazIdezov::Restart() {
    if (!m_pDebugger || !m_pDebugger->Restart()) return 0;
    const int result = TargetRunning();
    ForceReport();
    return result;
}

int CKsxVevazIdezov::AddBreakpoint(std::string file, LONG line) {
    if (!m_pDebugger || !m_pDebugger->AddBreakpoint(file, line)) return 0;
    // The name is moved only here, at its last use, because the controller call above needs it
    // too.
    return ConfirmAddBreakpoint(std::move(file), line, 1, 1);
}

int CKsxVevazIdezov::RemoveBreakpoint(std::string file, LONG line) {
    if (!m_pDebugger || !m_pDebugger->RemoveBreakpoint(file, line)) return 0;
    return ConfirmRemoveBreakpoint(std::move(file), line, 1);
}

int CKsxVevazIdezov::EnableBreakpoint(std::string file, LONG line) {
    if (!m_pDebugger || !m_pDebugger->EnableBreakpoint(file, line)) return 0;
    return ConfirmEnableBreakpoint(std::move(file), line, 1);
}

int CKsxVevazIdezov::DisableBreakpoint(std::string file, LONG line) {
    if (!m_pDebugger || !m_pDebugger->DisableBreakpoint(file, line)) return 0;
    return ConfirmDisableBreakpoint(std::move(file), line, 1);
}

// A step may return before the target has halted. Only if the state is already Stopped is the step
// confirmed with its location, and that result replaces the controller's; otherwise the
// controller's nonzero result is returned unconfirmed.
int CKsxVevazIdezov::StepOver() {
    if (!m_pDebugger) return 0;
    int result = m_pDebugger->StepOver();
    if (!result) return 0;
    if (m_pDebugger->m_nState == Stopped) result = ConfirmStepOver(m_pDebugger->m_strSourceFile, m_pDebugger->m_nLine);
    ForceReport();
    return result;
}

int CKsxVevazIdezov::StepInto() {
    if (!m_pDebugger) return 0;
    int result = m_pDebugger->StepInto();
    if (!result) return 0;
    if (m_pDebugger->m_nState == Stopped) result = ConfirmStepInto(m_pDebugger->m_strSourceFile, m_pDebugger->m_nLine);
    return result;
}

int CKsxVevazIdezov::StepOut() {
    if (!m_pDebugger) return 0;
    int result = m_pDebugger->StepOut();
    if (!result) return 0;
    if (m_pDebugger->m_nState == Stopped) result = ConfirmStepOut(m_pDebugger->m_strSourceFile, m_pDebugger->m_nLine);
    ForceReport();
    return result;
}

// The old value is dropped and the new name recorded before anything can fail. After a failed
// read, ShowValueAgain for that name therefore returns 0 instead of showing a stale value.
int CKsxVevazIdezov::GetValue(std::string name) {
    com::VariantClear(&lastValue_);
    lastValueRead_ = false;
    lastValueName_ = name;
    if (!m_pDebugger) return 0;
    VariantGuard value;
    if (!m_pDebugger->GetValue(name, value.get())) return 0;
    // A failed copy affects only later repeats; the value just read is still shown below.
    lastValueRead_ = com::VariantCopy(&lastValue_, value.get()) == com::S_OK;
    // The VARIANT travels by value; its string stays ours and is freed by the guard.
    return ShowValue(std::move(name), value.value());
}

// After GetValue("x") has read 5, asking again for "x" shows 5 from the copy, even if the target
// has changed it since. Asking for "y" does a full read and makes "y" the remembered name.
int CKsxVevazIdezov::ShowValueAgain(std::string name) {
    if (name != lastValueName_) return GetValue(std::move(name));
    if (!lastValueRead_) return 0;
    return ShowValue(std::move(name), lastValue_);  // by value; the string stays ours
}

// The controller's result goes straight back; no confirming event is sent for watches.
int CKsxVevazIdezov::AddWatchVariable(std::string name) {
    if (!m_pDebugger) return 0;
    return m_pDebugger->AddWatchVariable(std::move(name));
}

int CKsxVevazIdezov::RemoveWatchVariable(std::string name) {
    if (!m_pDebugger) return 0;
    return m_pDebugger->RemoveWatchVariable(std::move(name));
}

int CKsxVevazIdezov::GoToSelection() {
    if (!m_pDebugger || !m_pDebugger->GoToSelection()) return 0;
    // Lines below 1 become 1: 0 gives 1, while 42 stays 42. The same line is passed for both line
    // arguments.
    const LONG line = m_pDebugger->m_nLine < 1 ? 1 : m_pDebugger->m_nLine;
    return ShowSelection(m_pDebugger->m_strSourceFile, line, line);
}

// These six requests never reach the controller: each is confirmed at once with 1, even while none
// is bound, and a text is handed back unchanged.
int CKsxVevazIdezov::RequestA() { return ConfirmRequestA(1); }
int CKsxVevazIdezov::TextRequestA(std::string text) { return ConfirmTextRequestA(std::move(text), 1); }
int CKsxVevazIdezov::RequestB() { return ConfirmRequestB(1); }
int CKsxVevazIdezov::TextRequestB(std::string text) { return ConfirmTextRequestB(std::move(text), 1); }
int CKsxVevazIdezov::RequestC() { return ConfirmRequestC(1); }
int CKsxVevazIdezov::TextRequestC(std::string text) { return ConfirmTextRequestC(std::move(text), 1); }
