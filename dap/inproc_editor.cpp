#include "dap/inproc_editor.h"

#include "platform/com/bstr.h"

namespace dap {

using com::HRESULT;

namespace {

std::string Text(com::BSTR b) { return com::NarrowFromBstr(b); }

std::string ValueText(const com::VARIANT& value) {
    switch (value.vt) {
        case com::VT_BSTR: return Text(value.bstrVal);
        case com::VT_I4: return std::to_string(value.lVal);
        default: return "";
    }
}

}  // namespace

InprocEditor::~InprocEditor() {
    std::lock_guard lock(sinkMutex_);
    if (sink_) sink_->Release();
    sink_ = nullptr;
}

HRESULT InprocEditor::Fire(com::DISPID dispid, com::DispArgs& args) {
    std::lock_guard lock(sinkMutex_);
    if (!sink_) return com::S_FALSE;
    std::uint32_t argErr = 0;
    return sink_->Invoke(dispid, com::IID_NULL, 0, com::DISPATCH_METHOD, args.Params(), nullptr, nullptr, &argErr);
}

bool InprocEditor::Subscribed() const {
    std::lock_guard lock(sinkMutex_);
    return sink_ != nullptr;
}

InprocEditor::Registration::Registration(InprocEditor& editor)
    : cookie_(com::RegisterClassFactory(editor::CLSID_EcDebug, [&editor](const com::IID& iid, void** object) {
          return editor.QueryInterface(iid, object);
      })) {}

InprocEditor::Registration::~Registration() { com::RevokeClassFactory(cookie_); }

// ---- IUnknown, IDispatch ---------------------------------------------------------------------

HRESULT InprocEditor::QueryInterface(const com::IID& iid, void** object) {
    if (!object) return com::E_POINTER;
    *object = nullptr;
    if (iid == com::IID_IUnknown || iid == com::IID_IDispatch || iid == editor::IID_IEcDebug)
        *object = static_cast<editor::IEcDebug*>(this);
    else if (iid == com::IID_IConnectionPointContainer)
        *object = static_cast<com::IConnectionPointContainer*>(this);
    else if (iid == com::IID_IConnectionPoint)
        *object = static_cast<com::IConnectionPoint*>(this);
    else
        return com::E_NOINTERFACE;
    AddRef();
    return com::S_OK;
}

HRESULT InprocEditor::GetTypeInfoCount(std::uint32_t*) { return com::E_NOTIMPL; }
HRESULT InprocEditor::GetTypeInfo(std::uint32_t, com::LCID, void**) { return com::E_NOTIMPL; }
HRESULT InprocEditor::GetIDsOfNames(const com::IID&, com::OLECHAR**, std::uint32_t, com::LCID, com::DISPID*) {
    return com::E_NOTIMPL;
}
HRESULT InprocEditor::Invoke(com::DISPID, const com::IID&, com::LCID, std::uint16_t, com::DISPPARAMS*, com::VARIANT*,
                             void*, std::uint32_t*) {
    return com::E_NOTIMPL;
}

// ---- IEcDebug ----------------------------------------------------------------------------------

HRESULT InprocEditor::ConfirmEnableBreakpoint(BSTR file, LONG line, LONG result) {
    calls_.ConfirmBreakpoint("Enable", Text(file), line, result);
    return com::S_OK;
}
HRESULT InprocEditor::ConfirmDisableBreakpoint(BSTR file, LONG line, LONG result) {
    calls_.ConfirmBreakpoint("Disable", Text(file), line, result);
    return com::S_OK;
}
HRESULT InprocEditor::ShowStopLocation(BSTR file, LONG line) {
    calls_.ShowStopLocation(Text(file), line);
    return com::S_OK;
}
HRESULT InprocEditor::DebuggingStarted() {
    calls_.DebuggingStarted();
    return com::S_OK;
}
HRESULT InprocEditor::DebuggingStopped() {
    calls_.DebuggingStopped();
    return com::S_OK;
}
HRESULT InprocEditor::ConfirmStepOver(BSTR file, LONG line) {
    calls_.ConfirmStep("StepOver", Text(file), line);
    return com::S_OK;
}
HRESULT InprocEditor::ConfirmStepInto(BSTR file, LONG line) {
    calls_.ConfirmStep("StepInto", Text(file), line);
    return com::S_OK;
}
HRESULT InprocEditor::ConfirmStepOut(BSTR file, LONG line) {
    calls_.ConfirmStep("StepOut", Text(file), line);
    return com::S_OK;
}
HRESULT InprocEditor::ConfirmExit() {
    calls_.ConfirmExit();
    return com::S_OK;
}
HRESULT InprocEditor::TargetRunning() {
    calls_.TargetRunning();
    return com::S_OK;
}
HRESULT InprocEditor::TargetHalted() {
    calls_.TargetHalted();
    return com::S_OK;
}
HRESULT InprocEditor::ShowValue(BSTR name, com::VARIANT value) {
    calls_.ShowValue(Text(name), ValueText(value));
    return com::S_OK;
}
HRESULT InprocEditor::Init(BSTR module) {
    calls_.Init(Text(module));
    return com::S_OK;
}
HRESULT InprocEditor::ConfirmAddBreakpoint(BSTR file, LONG line, LONG result, LONG) {
    calls_.ConfirmBreakpoint("Add", Text(file), line, result);
    return com::S_OK;
}
HRESULT InprocEditor::ConfirmRemoveBreakpoint(BSTR file, LONG line, LONG result) {
    calls_.ConfirmBreakpoint("Remove", Text(file), line, result);
    return com::S_OK;
}
HRESULT InprocEditor::ConfirmStart(BSTR message) {
    calls_.ConfirmStart(Text(message));
    return com::S_OK;
}
HRESULT InprocEditor::ConfirmRequestB(LONG result) {
    calls_.ConfirmRequest("RequestB", "", result);
    return com::S_OK;
}
HRESULT InprocEditor::ConfirmRequestC(LONG result) {
    calls_.ConfirmRequest("RequestC", "", result);
    return com::S_OK;
}
HRESULT InprocEditor::ShowSelection(BSTR file, LONG firstLine, LONG lastLine) {
    calls_.ShowSelection(Text(file), firstLine, lastLine);
    return com::S_OK;
}
HRESULT InprocEditor::ConfirmRequestA(LONG result) {
    calls_.ConfirmRequest("RequestA", "", result);
    return com::S_OK;
}
HRESULT InprocEditor::ConfirmTextRequestA(BSTR text, LONG result) {
    calls_.ConfirmRequest("TextRequestA", Text(text), result);
    return com::S_OK;
}
HRESULT InprocEditor::ConfirmTextRequestB(BSTR text, LONG result) {
    calls_.ConfirmRequest("TextRequestB", Text(text), result);
    return com::S_OK;
}
HRESULT InprocEditor::ConfirmTextRequestC(BSTR text, LONG result) {
    calls_.ConfirmRequest("TextRequestC", Text(text), result);
    return com::S_OK;
}

// ---- Connection point ------------------------------------------------------------------------

HRESULT InprocEditor::EnumConnectionPoints(void**) { return com::E_NOTIMPL; }

HRESULT InprocEditor::FindConnectionPoint(const com::IID& iid, com::IConnectionPoint** point) {
    if (!point) return com::E_POINTER;
    *point = nullptr;
    if (iid != editor::DIID__IEcDebugEvents) return com::CONNECT_E_NOCONNECTION;
    *point = this;
    AddRef();
    return com::S_OK;
}

HRESULT InprocEditor::GetConnectionInterface(com::IID* iid) {
    if (!iid) return com::E_POINTER;
    *iid = editor::DIID__IEcDebugEvents;
    return com::S_OK;
}

HRESULT InprocEditor::GetConnectionPointContainer(com::IConnectionPointContainer** container) {
    if (!container) return com::E_POINTER;
    *container = this;
    AddRef();
    return com::S_OK;
}

HRESULT InprocEditor::Advise(com::IUnknown* sink, std::uint32_t* cookie) {
    if (!cookie || !sink) return com::E_POINTER;
    *cookie = 0;
    void* events = nullptr;
    if (com::FAILED(sink->QueryInterface(editor::DIID__IEcDebugEvents, &events)) || !events)
        return com::CONNECT_E_CANNOTCONNECT;
    std::lock_guard lock(sinkMutex_);
    if (sink_) {
        static_cast<com::IDispatch*>(events)->Release();
        return com::CONNECT_E_ADVISELIMIT;
    }
    sink_ = static_cast<com::IDispatch*>(events);
    cookie_ = nextCookie_++;
    *cookie = cookie_;
    return com::S_OK;
}

HRESULT InprocEditor::Unadvise(std::uint32_t cookie) {
    com::IDispatch* sink = nullptr;
    {
        std::lock_guard lock(sinkMutex_);
        if (!sink_ || cookie != cookie_) return com::CONNECT_E_NOCONNECTION;
        sink = sink_;
        sink_ = nullptr;
    }
    sink->Release();
    return com::S_OK;
}

HRESULT InprocEditor::EnumConnections(void**) { return com::E_NOTIMPL; }

}  // namespace dap
