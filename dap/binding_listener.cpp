#include "dap/binding_listener.h"

#include <variant>
#include <vector>

#include "platform/com/bstr.h"

namespace dap {

using com::HRESULT;

BindingListener::Registration::Registration(BindingListener& listener)
    : cookie_(com::RegisterClassFactory(editor::CLSID_EcDebug, [&listener](const com::IID& iid, void** object) {
          return listener.QueryInterface(iid, object);
      })) {}

BindingListener::Registration::~Registration() { com::RevokeClassFactory(cookie_); }

HRESULT BindingListener::QueryInterface(const com::IID& iid, void** object) {
    if (!object) return com::E_POINTER;
    *object = nullptr;
    if (iid != com::IID_IUnknown && iid != com::IID_IDispatch && iid != editor::IID_IEcDebug) return com::E_NOINTERFACE;
    *object = static_cast<editor::IEcDebug*>(this);
    AddRef();
    return com::S_OK;
}

HRESULT BindingListener::Forward(std::string_view method, std::initializer_list<editor::EcDebugArg> args) {
    const std::vector<editor::EcDebugArg> a(args);
    const auto text = [&](std::size_t i) {
        if (i >= a.size()) return std::string();
        if (const auto* b = std::get_if<com::BSTR>(&a[i])) return com::NarrowFromBstr(*b);
        if (const auto* v = std::get_if<com::VARIANT>(&a[i])) {
            if (v->vt == com::VT_BSTR) return com::NarrowFromBstr(v->bstrVal);
            if (v->vt == com::VT_I4) return std::to_string(v->lVal);
        }
        return std::string();
    };
    const auto number = [&](std::size_t i) {
        const auto* n = i < a.size() ? std::get_if<std::int32_t>(&a[i]) : nullptr;
        return n ? *n : 0;
    };
    if (method == "ShowStopLocation")
        calls_.ShowStopLocation(text(0), number(1));
    else if (method == "ConfirmStepOver" || method == "ConfirmStepInto" || method == "ConfirmStepOut")
        calls_.ConfirmStep(text(0), number(1));
    else if (method == "TargetRunning")
        calls_.TargetRunning();
    else if (method == "DebuggingStarted")
        calls_.DebuggingStarted();
    else if (method == "DebuggingStopped")
        calls_.DebuggingStopped();
    else if (method == "ShowValue")
        calls_.ShowValue(text(0), text(1));
    else if (method == "ConfirmStart")
        calls_.ConfirmStart();
    // The rest (Init, TargetHalted, the confirmations of breakpoints, requests and the exit, the
    // selection) tells the adapter nothing it does not know from the operation's own result.
    return com::S_OK;
}

}  // namespace dap
