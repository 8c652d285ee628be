/*
 * Connects to the editor's COM debug server and carries calls both ways. The constructor creates
 * the server object and hooks the embedded sink to its events; the destructor undoes this in
 * reverse. An incoming event goes from the sink through DispatchEvent to a virtual operation,
 * which a derived class overrides to do real work. Outgoing operations pass CheckValid, call the
 * server through m_ptrEcDebug and reduce its HRESULT to 1 or 0. m_nEditorState keeps the last run
 * state told, so repeats stay off the wire. The mutex guards the dispatcher alone; the other
 * members rely on the one-thread rule in the header.
 */
#include "editor/ec_client.h"

#include <cstdio>
#include <utility>

#include "platform/com/bstr.h"

using com::BString;
using com::HRESULT;

namespace {

// Appends hr in hexadecimal without a prefix, so E_FAIL reads "80004005". The cast is needed
// because failure codes are negative as signed numbers and %x takes an unsigned; eight digits and
// the terminator fit the buffer.
std::string WithHr(const char* text, HRESULT hr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(hr));
    return std::string(text) + buf;
}

}  // namespace

// The null dispatcher makes events run at once on the thread that fires them.
CEcVevazIdezov::CEcVevazIdezov(platform::DesktopServices* desktop) : CEcVevazIdezov(desktop, nullptr) {}

// desktop_ and dispatcher_ are set in the initialiser list because the body may already show an
// error box or receive an event. Virtual calls made from here reach this class's versions, since
// the derived part does not exist yet.
CEcVevazIdezov::CEcVevazIdezov(platform::DesktopServices* desktop, EventDispatcher dispatcher)
    : desktop_(desktop), dispatcher_(std::move(dispatcher)) {
    // While the owner is null the sink answers events with E_FAIL, and it stays null on both
    // failure paths below.
    m_sink.m_pOwner = nullptr;
    void* object = nullptr;
    HRESULT hr = com::CoCreateInstance(editor::CLSID_EcDebug, nullptr, com::CLSCTX_ALL, editor::IID_IEcDebug, &object);
    // A plain cast is enough: the creation call asked for IID_IEcDebug, so the pointer already is
    // that interface.
    m_ptrEcDebug = static_cast<editor::IEcDebug*>(object);
    if (com::FAILED(hr)) {
        ShowError(
            WithHr("CEcVevazIdezov():\nFehler beim Instantiieren des Debug-Objektes:\n"
                   "hr = m_ptrEcDebug.CoCreateInstance(CLSID_EcDebug);\nhr==",
                   hr));
        // A failed creation may still have left a pointer. It is released and cleared because
        // CheckValid judges the client by this pointer alone.
        if (m_ptrEcDebug) m_ptrEcDebug->Release();
        m_ptrEcDebug = nullptr;
        return;
    }
    if (!m_ptrEcDebug) {
        // A creator that claims success without an object: treat it as a failed creation.
        ShowError(
            WithHr("CEcVevazIdezov():\nFehler beim Instantiieren des Debug-Objektes:\n"
                   "hr = m_ptrEcDebug.CoCreateInstance(CLSID_EcDebug);\nhr==",
                   com::E_POINTER));
        return;
    }
    // The owner is set first, so events can be delivered as soon as the subscription exists.
    m_sink.m_pOwner = this;
    // A failed subscription is not reported: the client stays valid for its outgoing calls.
    (void)m_sink.DispEventAdvise(m_ptrEcDebug);
    // -1 matches neither told state, so the first TargetHalted or TargetRunning reaches the
    // editor.
    m_nEditorState = -1;
}

// When this body runs the derived part is already gone, so an operation called from here on would
// be the base version.
CEcVevazIdezov::~CEcVevazIdezov() {
    if (m_ptrEcDebug) {
        // Unsubscribe before releasing: the sink dies with this object.
        (void)m_sink.DispEventUnadvise(m_ptrEcDebug);
        // An editor that is gone could not unsubscribe; COM would still hold the sink for it and
        // release it when the apartment ends, after the sink has died with this object.
        com::DisconnectObject(static_cast<com::IDispatch*>(&m_sink));
        m_ptrEcDebug->Release();
        m_ptrEcDebug = nullptr;
    }
    // From here the sink's handlers find no owner and return E_FAIL instead of calling into a
    // dying client.
    m_sink.m_pOwner = nullptr;
}

// An event that has already copied the old dispatcher still goes through it; the new one applies
// to later events.
void CEcVevazIdezov::SetEventDispatcher(EventDispatcher dispatcher) {
    std::lock_guard lock(dispatcherMutex_);
    dispatcher_ = std::move(dispatcher);
}

// Copies the dispatcher under the lock and calls it after the lock is released. The mutex is not
// recursive, so an operation that called SetEventDispatcher from inside the call would otherwise
// deadlock, and a long operation would hold up events on other threads.
void CEcVevazIdezov::DispatchEvent(editor::EditorEvent event) {
    EventDispatcher dispatcher;
    {
        std::lock_guard lock(dispatcherMutex_);
        dispatcher = dispatcher_;
    }
    if (dispatcher)
        dispatcher(std::move(event));
    else
        event();
}

// Virtual, so a derived class can redirect the error texts, including the one from CheckValid.
void CEcVevazIdezov::ShowError(std::string text) {
    std::string message = "CEcVevazIdezov::\n" + text;
    if (!desktop_) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return;
    }
    desktop_->MessageBox(message, desktop_->AppTitle(), platform::MessageIcon::Error, platform::MessageButtons::Ok);
}

// More than a query: on an invalid client every call shows the message again, so a run of three
// outgoing operations gives three boxes.
int CEcVevazIdezov::CheckValid() {
    if (m_ptrEcDebug) return 1;
    ShowError("Das CEcVevazIdezov-Objekt konnte nicht korrekt initialisiert werden und ist nicht funktionsfaehig!");
    return 0;
}

// ---- Event operations: the base class accepts every request and does nothing. ------------------

int CEcVevazIdezov::Init(std::string, int) { return 1; }
// The sink turns a non-zero result into S_OK and 0 into E_FAIL, provided the operation has run by
// the time the handler returns.
int CEcVevazIdezov::Exit() { return 1; }
int CEcVevazIdezov::StartDebugging() { return 1; }
int CEcVevazIdezov::StopDebugging() { return 1; }
int CEcVevazIdezov::Break() { return 1; }
int CEcVevazIdezov::Restart() { return 1; }
int CEcVevazIdezov::AddBreakpoint(std::string, LONG) { return 1; }
int CEcVevazIdezov::RemoveBreakpoint(std::string, LONG) { return 1; }
int CEcVevazIdezov::RequestA() { return 1; }
int CEcVevazIdezov::TextRequestA(std::string) { return 1; }
int CEcVevazIdezov::EnableBreakpoint(std::string, LONG) { return 1; }
int CEcVevazIdezov::RequestB() { return 1; }
int CEcVevazIdezov::TextRequestB(std::string) { return 1; }
int CEcVevazIdezov::DisableBreakpoint(std::string, LONG) { return 1; }
int CEcVevazIdezov::RequestC() { return 1; }
int CEcVevazIdezov::TextRequestC(std::string) { return 1; }
int CEcVevazIdezov::StepOver() { return 1; }
int CEcVevazIdezov::StepInto() { return 1; }
int CEcVevazIdezov::StepOut() { return 1; }
int CEcVevazIdezov::GetValue(std::string) { return 1; }
int CEcVevazIdezov::AddWatchVariable(std::string) { return 1; }
int CEcVevazIdezov::RemoveWatchVariable(std::string) { return 1; }
int CEcVevazIdezov::GoToSelection() { return 1; }
// This class keeps no earlier value, so it reads again; the call is virtual and reaches a derived
// GetValue.
int CEcVevazIdezov::ShowValueAgain(std::string name) { return GetValue(std::move(name)); }

// ---- Outgoing operations -------------------------------------------------------------------------
// Each checks validity first, makes its BSTRs (freed when the call returns) and counts only S_OK as
// success.

int CEcVevazIdezov::InitEditor(std::string module) {
    if (!CheckValid()) return 0;
    BString bModule = BString::FromNarrow(module);
    HRESULT hr = m_ptrEcDebug->Init(bModule.Get());
    // S_FALSE (1) passes here, whereas the operations below compare with S_OK and would return 0
    // for it. This is also the one outgoing operation that shows a box when the editor's call
    // fails.
    if (com::SUCCEEDED(hr)) return 1;
    ShowError(WithHr("Init():\nFehler bei hr = m_ptrEcDebug->Init(...);\nhr==", hr));
    return 0;
}

// Sends the state just once in a row: from state 1 the first call reaches the editor and stores 0,
// and a second returns 1 without a call. The state is stored whatever the editor answered.
int CEcVevazIdezov::TargetHalted() {
    if (!CheckValid()) return 0;
    if (m_nEditorState == 0) return 1;
    HRESULT hr = m_ptrEcDebug->TargetHalted();
    m_nEditorState = 0;
    return hr == com::S_OK;
}

// Mirror of TargetHalted with state 1; the two share m_nEditorState, so each makes the other due
// again.
int CEcVevazIdezov::TargetRunning() {
    if (!CheckValid()) return 0;
    if (m_nEditorState == 1) return 1;
    HRESULT hr = m_ptrEcDebug->TargetRunning();
    m_nEditorState = 1;
    return hr == com::S_OK;
}

// Forgets the told state, so that a new session's first report goes out even if it equals the last
// one: 0 becomes -1, and the next TargetHalted is sent.
int CEcVevazIdezov::DebuggingStarted() {
    if (!CheckValid()) return 0;
    HRESULT hr = m_ptrEcDebug->DebuggingStarted();
    m_nEditorState = -1;
    return hr == com::S_OK;
}

// Leaves m_nEditorState as it is; the reset comes with DebuggingStarted.
int CEcVevazIdezov::DebuggingStopped() {
    if (!CheckValid()) return 0;
    return m_ptrEcDebug->DebuggingStopped() == com::S_OK;
}

int CEcVevazIdezov::ConfirmExit() {
    if (!CheckValid()) return 0;
    return m_ptrEcDebug->ConfirmExit() == com::S_OK;
}

// Passing a location does not count as telling the run state, so TargetHalted has to be called
// separately.
int CEcVevazIdezov::ShowStopLocation(std::string file, LONG line) {
    if (!CheckValid()) return 0;
    BString bFile = BString::FromNarrow(file);
    return m_ptrEcDebug->ShowStopLocation(bFile.Get(), line) == com::S_OK;
}

// The three step confirmations differ just in the server method called, and none of them changes
// m_nEditorState.
int CEcVevazIdezov::ConfirmStepOver(std::string file, LONG line) {
    if (!CheckValid()) return 0;
    BString bFile = BString::FromNarrow(file);
    return m_ptrEcDebug->ConfirmStepOver(bFile.Get(), line) == com::S_OK;
}

int CEcVevazIdezov::ConfirmStepInto(std::string file, LONG line) {
    if (!CheckValid()) return 0;
    BString bFile = BString::FromNarrow(file);
    return m_ptrEcDebug->ConfirmStepInto(bFile.Get(), line) == com::S_OK;
}

int CEcVevazIdezov::ConfirmStepOut(std::string file, LONG line) {
    if (!CheckValid()) return 0;
    BString bFile = BString::FromNarrow(file);
    return m_ptrEcDebug->ConfirmStepOut(bFile.Get(), line) == com::S_OK;
}

// Unlike the other breakpoint confirmations this one also carries `active`; both numbers pass
// through unchanged.
int CEcVevazIdezov::ConfirmAddBreakpoint(std::string file, LONG line, LONG result, LONG active) {
    if (!CheckValid()) return 0;
    BString bFile = BString::FromNarrow(file);
    return m_ptrEcDebug->ConfirmAddBreakpoint(bFile.Get(), line, result, active) == com::S_OK;
}

int CEcVevazIdezov::ConfirmRemoveBreakpoint(std::string file, LONG line, LONG result) {
    if (!CheckValid()) return 0;
    BString bFile = BString::FromNarrow(file);
    return m_ptrEcDebug->ConfirmRemoveBreakpoint(bFile.Get(), line, result) == com::S_OK;
}

int CEcVevazIdezov::ConfirmEnableBreakpoint(std::string file, LONG line, LONG result) {
    if (!CheckValid()) return 0;
    BString bFile = BString::FromNarrow(file);
    return m_ptrEcDebug->ConfirmEnableBreakpoint(bFile.Get(), line, result) == com::S_OK;
}

int CEcVevazIdezov::ConfirmDisableBreakpoint(std::string file, LONG line, LONG result) {
    if (!CheckValid()) return 0;
    BString bFile = BString::FromNarrow(file);
    return m_ptrEcDebug->ConfirmDisableBreakpoint(bFile.Get(), line, result) == com::S_OK;
}

// The VARIANT travels by value and stays the caller's: the caller clears it.
int CEcVevazIdezov::ShowValue(std::string name, com::VARIANT value) {
    if (!CheckValid()) return 0;
    BString bName = BString::FromNarrow(name);
    // The by-value copy is shallow: a string or object inside the VARIANT is the one the caller
    // holds, so it must stay alive until this call returns.
    return m_ptrEcDebug->ShowValue(bName.Get(), value) == com::S_OK;
}

int CEcVevazIdezov::ShowSelection(std::string file, LONG firstLine, LONG lastLine) {
    if (!CheckValid()) return 0;
    BString bFile = BString::FromNarrow(file);
    return m_ptrEcDebug->ShowSelection(bFile.Get(), firstLine, lastLine) == com::S_OK;
}

int CEcVevazIdezov::ConfirmStart(std::string message) {
    if (!CheckValid()) return 0;
    BString bMessage = BString::FromNarrow(message);
    return m_ptrEcDebug->ConfirmStart(bMessage.Get()) == com::S_OK;
}

// The letters do not follow slot order: in the table of editor/ec_debug.h ConfirmRequestA is slot
// 32, B is 29 and C is 30, while the text variants run A, B, C from 33 to 35.
int CEcVevazIdezov::ConfirmRequestA(LONG result) {
    if (!CheckValid()) return 0;
    return m_ptrEcDebug->ConfirmRequestA(result) == com::S_OK;
}

int CEcVevazIdezov::ConfirmRequestB(LONG result) {
    if (!CheckValid()) return 0;
    return m_ptrEcDebug->ConfirmRequestB(result) == com::S_OK;
}

int CEcVevazIdezov::ConfirmRequestC(LONG result) {
    if (!CheckValid()) return 0;
    return m_ptrEcDebug->ConfirmRequestC(result) == com::S_OK;
}

// The server has separate methods for requests with and without a text, so a text request has to
// be answered here and not through ConfirmRequestA.
int CEcVevazIdezov::ConfirmTextRequestA(std::string text, LONG result) {
    if (!CheckValid()) return 0;
    BString bText = BString::FromNarrow(text);
    return m_ptrEcDebug->ConfirmTextRequestA(bText.Get(), result) == com::S_OK;
}

int CEcVevazIdezov::ConfirmTextRequestB(std::string text, LONG result) {
    if (!CheckValid()) return 0;
    BString bText = BString::FromNarrow(text);
    return m_ptrEcDebug->ConfirmTextRequestB(bText.Get(), result) == com::S_OK;
}

int CEcVevazIdezov::ConfirmTextRequestC(std::string text, LONG result) {
    if (!CheckValid()) return 0;
    BString bText = BString::FromNarrow(text);
    return m_ptrEcDebug->ConfirmTextRequestC(bText.Get(), result) == com::S_OK;
}
