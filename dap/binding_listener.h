// What the debug client (the binding) tells its editor, heard in process. The binding speaks to its
// editor only through an IEcDebug object it creates with CoCreateInstance(CLSID_EcDebug): the
// follower's stop locations, a step's new line, a value, a breakpoint's confirmation. This object
// is that IEcDebug and nothing more (no events go the other way: the adapter calls the binding's
// operations on the session thread, as the window's commands do). Each call is handed, with its
// texts converted to narrow, to the EditorCalls given at construction, on the caller's thread (the
// session thread), and answered S_OK.
//
// Lifetime: the owner keeps the object alive longer than every client that holds it; Release never
// deletes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "editor/ec_debug.h"
#include "editor/ec_debug_forwarder.h"
#include "platform/com/com.h"

namespace dap {

// IEcDebug's methods that the binding calls, with narrow texts. Each runs on the session thread.
class EditorCalls {
public:
    virtual ~EditorCalls() = default;
    virtual void DebuggingStarted() = 0;
    virtual void DebuggingStopped() = 0;
    virtual void TargetRunning() = 0;
    virtual void ShowStopLocation(const std::string& file, std::int32_t line) = 0;
    // A step ended at file:line (ConfirmStepOver, ConfirmStepInto, ConfirmStepOut).
    virtual void ConfirmStep(const std::string& file, std::int32_t line) = 0;
    virtual void ShowValue(const std::string& name, const std::string& value) = 0;
    virtual void ConfirmStart() = 0;
};

class BindingListener final : public editor::EcDebugForwarder {
public:
    // `calls` must outlive the object.
    explicit BindingListener(EditorCalls& calls) : calls_(calls) {}
    BindingListener(const BindingListener&) = delete;
    BindingListener& operator=(const BindingListener&) = delete;

    // Makes CoCreateInstance(CLSID_EcDebug) hand out `listener` while it exists.
    class Registration {
    public:
        explicit Registration(BindingListener& listener);
        ~Registration();
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;

    private:
        std::uint32_t cookie_;
    };

    // IUnknown: IUnknown, IDispatch and IEcDebug. Counted, never deleted. No connection point: the
    // binding's subscription fails, which it takes as a client without events.
    HRESULT QueryInterface(const com::IID& iid, void** object) override;
    com::ULONG AddRef() override { return ++refs_; }
    com::ULONG Release() override { return --refs_; }
    // IDispatch: the binding calls IEcDebug by position only.
    HRESULT GetTypeInfoCount(std::uint32_t*) override { return com::E_NOTIMPL; }
    HRESULT GetTypeInfo(std::uint32_t, com::LCID, com::ITypeInfo**) override { return com::E_NOTIMPL; }
    HRESULT GetIDsOfNames(const com::IID&, com::OLECHAR**, std::uint32_t, com::LCID, com::DISPID*) override {
        return com::E_NOTIMPL;
    }
    HRESULT Invoke(com::DISPID, const com::IID&, com::LCID, std::uint16_t, com::DISPPARAMS*, com::VARIANT*,
                   com::EXCEPINFO*, std::uint32_t*) override {
        return com::E_NOTIMPL;
    }

private:
    HRESULT Forward(std::string_view method, std::initializer_list<editor::EcDebugArg> args) override;
    HRESULT Reserved(int) override { return com::E_NOTIMPL; }

    EditorCalls& calls_;
    std::atomic<std::uint32_t> refs_{0};
};

}  // namespace dap
