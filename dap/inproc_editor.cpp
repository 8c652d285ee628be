/*
 * Turns the debug client's incoming calls into EditorCalls and sends the editor's events back to
 * it, one object acting as debug server, connection point container and connection point. A client
 * gets it from the class factory of a Registration, then subscribes through FindConnectionPoint
 * and Advise. Its calls arrive by name in Forward, which unpacks the arguments and picks the
 * EditorCalls method, while Fire carries events the other way. sinkMutex_ guards the one
 * subscribed sink, which Fire, Advise, Unadvise and the destructor share.
 */
#include "dap/inproc_editor.h"

#include <variant>
#include <vector>

#include "platform/com/bstr.h"

namespace dap {

using com::HRESULT;

namespace {

std::string Text(com::BSTR b) { return com::NarrowFromBstr(b); }

// Renders texts and 32-bit integers, so a VT_I4 of 42 gives "42"; a VARIANT of another type gives
// an empty string and no error.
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
    // Gives back the reference Advise kept, for a client that did not call Unadvise.
    if (sink_) sink_->Release();
    sink_ = nullptr;
}

HRESULT InprocEditor::Fire(com::DISPID dispid, com::DispArgs& args) {
    // The lock stays held through Invoke and is not recursive: a sink must not call Advise,
    // Unadvise or Subscribed from inside its handler, or the thread would block on itself.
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
          // Makes no new object: the one editor is asked for the interface, which adds a
          // reference. The lambda holds it by reference, so the Registration must end before the
          // editor does.
          return editor.QueryInterface(iid, object);
      })) {}

InprocEditor::Registration::~Registration() { com::RevokeClassFactory(cookie_); }

// ---- IUnknown, IDispatch ---------------------------------------------------------------------

HRESULT InprocEditor::QueryInterface(const com::IID& iid, void** object) {
    if (!object) return com::E_POINTER;
    *object = nullptr;
    // The three ids must yield the same pointer, as COM clients compare IUnknown pointers to tell
    // whether two interfaces belong to one object.
    if (iid == com::IID_IUnknown || iid == com::IID_IDispatch || iid == editor::IID_IEcDebug)
        *object = static_cast<editor::IEcDebug*>(static_cast<editor::EcDebugForwarder*>(this));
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
HRESULT InprocEditor::GetTypeInfo(std::uint32_t, com::LCID, com::ITypeInfo**) { return com::E_NOTIMPL; }
HRESULT InprocEditor::GetIDsOfNames(const com::IID&, com::OLECHAR**, std::uint32_t, com::LCID, com::DISPID*) {
    return com::E_NOTIMPL;
}
HRESULT InprocEditor::Invoke(com::DISPID, const com::IID&, com::LCID, std::uint16_t, com::DISPPARAMS*, com::VARIANT*,
                             com::EXCEPINFO*, std::uint32_t*) {
    return com::E_NOTIMPL;
}

// ---- IEcDebug ----------------------------------------------------------------------------------

HRESULT InprocEditor::Forward(std::string_view method, std::initializer_list<editor::EcDebugArg> args) {
    const std::vector<editor::EcDebugArg> a(args);
    // A position that is absent or holds another type gives an empty text here and 0 in number, so
    // a call with fewer arguments than its branch reads still goes through.
    const auto text = [&](std::size_t i) {
        if (i >= a.size()) return std::string();
        if (const auto* b = std::get_if<com::BSTR>(&a[i])) return Text(*b);
        if (const auto* v = std::get_if<com::VARIANT>(&a[i])) return ValueText(*v);
        return std::string();
    };
    const auto number = [&](std::size_t i) {
        const auto* n = i < a.size() ? std::get_if<std::int32_t>(&a[i]) : nullptr;
        return n ? *n : 0;
    };
    if (method == "ShowStopLocation") {
        calls_.ShowStopLocation(text(0), number(1));
    } else if (method == "DebuggingStarted") {
        calls_.DebuggingStarted();
    } else if (method == "DebuggingStopped") {
        calls_.DebuggingStopped();
    } else if (method == "ConfirmStepOver" || method == "ConfirmStepInto" || method == "ConfirmStepOut") {
        const char* kind = method == "ConfirmStepOver"   ? "StepOver"
                           : method == "ConfirmStepInto" ? "StepInto"
                                                         : "StepOut";
        calls_.ConfirmStep(kind, text(0), number(1));
    } else if (method == "ConfirmExit") {
        calls_.ConfirmExit();
    } else if (method == "TargetRunning") {
        calls_.TargetRunning();
    } else if (method == "TargetHalted") {
        calls_.TargetHalted();
    } else if (method == "ShowValue") {
        calls_.ShowValue(text(0), text(1));
    } else if (method == "Init") {
        calls_.Init(text(0));
    } else if (method == "ConfirmAddBreakpoint") {
        calls_.ConfirmBreakpoint("Add", text(0), number(1), number(2));
    } else if (method == "ConfirmRemoveBreakpoint") {
        calls_.ConfirmBreakpoint("Remove", text(0), number(1), number(2));
    } else if (method == "ConfirmEnableBreakpoint") {
        calls_.ConfirmBreakpoint("Enable", text(0), number(1), number(2));
    } else if (method == "ConfirmDisableBreakpoint") {
        calls_.ConfirmBreakpoint("Disable", text(0), number(1), number(2));
    } else if (method == "ConfirmStart") {
        calls_.ConfirmStart(text(0));
    } else if (method == "ShowSelection") {
        calls_.ShowSelection(text(0), number(1), number(2));
    } else if (method == "ConfirmRequestA" || method == "ConfirmRequestB" || method == "ConfirmRequestC") {
        // substr(7) cuts off "Confirm", so "ConfirmRequestA" is passed on as "RequestA". The
        // pointer belongs to a temporary string that dies after the call, so ConfirmRequest must
        // copy a name it wants to keep. The result is argument 0 here, but argument 1 in the text
        // form.
        calls_.ConfirmRequest(std::string(method.substr(7)).c_str(), "", number(0));
    } else if (method == "ConfirmTextRequestA" || method == "ConfirmTextRequestB" || method == "ConfirmTextRequestC") {
        calls_.ConfirmRequest(std::string(method.substr(7)).c_str(), text(0), number(1));
    } else {
        return com::E_NOTIMPL;
    }
    // The EditorCalls methods return nothing, so S_OK says that the call was handed on, not that
    // it had an effect.
    return com::S_OK;
}

// ---- Connection point ------------------------------------------------------------------------

HRESULT InprocEditor::EnumConnectionPoints(com::IEnumConnectionPoints**) { return com::E_NOTIMPL; }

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

HRESULT InprocEditor::Advise(com::IUnknown* sink, com::DWORD* cookie) {
    if (!cookie || !sink) return com::E_POINTER;
    *cookie = 0;
    void* events = nullptr;
    // sink_ keeps the reference this QueryInterface hands out, so no AddRef follows; each path
    // below must store it or release it.
    if (com::FAILED(sink->QueryInterface(editor::DIID__IEcDebugEvents, &events)) || !events)
        return com::CONNECT_E_CANNOTCONNECT;
    std::lock_guard lock(sinkMutex_);
    if (sink_) {
        static_cast<com::IDispatch*>(events)->Release();
        return com::CONNECT_E_ADVISELIMIT;
    }
    sink_ = static_cast<com::IDispatch*>(events);
    // Numbers rise with each subscription, so an old cookie cannot end a later one: after Advise
    // gives 1, Unadvise(1) and an Advise that gives 2, another Unadvise(1) finds no connection.
    cookie_ = nextCookie_++;
    *cookie = cookie_;
    return com::S_OK;
}

HRESULT InprocEditor::Unadvise(com::DWORD cookie) {
    com::IDispatch* sink = nullptr;
    {
        std::lock_guard lock(sinkMutex_);
        if (!sink_ || cookie != cookie_) return com::CONNECT_E_NOCONNECTION;
        sink = sink_;
        sink_ = nullptr;
    }
    // Released after the lock is dropped, so a sink that is destroyed by this may call back into
    // the object without blocking on sinkMutex_.
    sink->Release();
    return com::S_OK;
}

HRESULT InprocEditor::EnumConnections(com::IEnumConnections**) { return com::E_NOTIMPL; }

}  // namespace dap
