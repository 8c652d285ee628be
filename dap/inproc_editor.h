// The editor's debug server, in process: an IEcDebug object whose calls the adapter turns into DAP
// responses and events, with the connection point through which the adapter fires the editor's
// events (_IEcDebugEvents) at the debug client that subscribed.
//
// The debug client finds it through CoCreateInstance(CLSID_EcDebug) while a Registration exists.
// Every IEcDebug call is handed, with its texts converted to narrow, to the EditorCalls given at
// construction, on the caller's thread (the session thread), and answered S_OK.
//
// Lifetime: the owner keeps the object alive longer than every client that holds it; Release never
// deletes it. Threads: Fire may be called from any thread; Unadvise waits for a Fire in progress.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "editor/ec_debug.h"
#include "editor/ec_debug_forwarder.h"
#include "platform/com/com.h"
#include "platform/com/dispparams.h"

namespace dap {

// What the adapter hears of the debug client: IEcDebug's methods with narrow texts (the ones the
// system calls). Each runs on the session thread.
class EditorCalls {
public:
    virtual ~EditorCalls() = default;
    virtual void Init(const std::string& module) = 0;
    virtual void DebuggingStarted() = 0;
    virtual void DebuggingStopped() = 0;
    virtual void TargetRunning() = 0;
    virtual void TargetHalted() = 0;
    virtual void ShowStopLocation(const std::string& file, std::int32_t line) = 0;
    // kind: "StepOver", "StepInto" or "StepOut".
    virtual void ConfirmStep(const char* kind, const std::string& file, std::int32_t line) = 0;
    virtual void ConfirmExit() = 0;
    virtual void ShowValue(const std::string& name, const std::string& value) = 0;
    // kind: "Add", "Remove", "Enable" or "Disable".
    virtual void ConfirmBreakpoint(const char* kind, const std::string& file, std::int32_t line,
                                   std::int32_t result) = 0;
    virtual void ConfirmStart(const std::string& message) = 0;
    virtual void ShowSelection(const std::string& file, std::int32_t firstLine, std::int32_t lastLine) = 0;
    // The request confirmations (RequestA..C, TextRequestA..C); `text` empty for the plain ones.
    virtual void ConfirmRequest(const char* name, const std::string& text, std::int32_t result) = 0;
};

class InprocEditor final : public editor::EcDebugForwarder,
                           public com::IConnectionPointContainer,
                           public com::IConnectionPoint {
public:
    // `calls` must outlive the object.
    explicit InprocEditor(EditorCalls& calls) : calls_(calls) {}
    ~InprocEditor();
    InprocEditor(const InprocEditor&) = delete;
    InprocEditor& operator=(const InprocEditor&) = delete;

    // Fires one event at the subscribed sink (its Invoke), on the calling thread. S_FALSE when
    // nobody is subscribed.
    HRESULT Fire(com::DISPID dispid, com::DispArgs& args);
    HRESULT Fire(com::DISPID dispid) {
        com::DispArgs none;
        return Fire(dispid, none);
    }
    bool Subscribed() const;

    // Makes CoCreateInstance(CLSID_EcDebug) hand out `editor` while it exists.
    class Registration {
    public:
        explicit Registration(InprocEditor& editor);
        ~Registration();
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;

    private:
        std::uint32_t cookie_;
    };

    // IUnknown: IUnknown, IDispatch and IEcDebug give the IEcDebug face; the container and the
    // point their own. Counted, never deleted.
    HRESULT QueryInterface(const com::IID& iid, void** object) override;
    com::ULONG AddRef() override { return ++refs_; }
    com::ULONG Release() override { return --refs_; }

    // IDispatch: the system calls IEcDebug by position only.
    HRESULT GetTypeInfoCount(std::uint32_t* count) override;
    HRESULT GetTypeInfo(std::uint32_t index, com::LCID lcid, com::ITypeInfo** typeInfo) override;
    HRESULT GetIDsOfNames(const com::IID& iid, com::OLECHAR** names, std::uint32_t count, com::LCID lcid,
                          com::DISPID* ids) override;
    HRESULT Invoke(com::DISPID id, const com::IID& iid, com::LCID lcid, std::uint16_t flags, com::DISPPARAMS* params,
                   com::VARIANT* result, com::EXCEPINFO* excepInfo, std::uint32_t* argErr) override;

    // IConnectionPointContainer
    HRESULT EnumConnectionPoints(com::IEnumConnectionPoints** enumerator) override;
    HRESULT FindConnectionPoint(const com::IID& iid, com::IConnectionPoint** point) override;

    // IConnectionPoint: one sink at a time.
    HRESULT GetConnectionInterface(com::IID* iid) override;
    HRESULT GetConnectionPointContainer(com::IConnectionPointContainer** container) override;
    HRESULT Advise(com::IUnknown* sink, com::DWORD* cookie) override;
    HRESULT Unadvise(com::DWORD cookie) override;
    HRESULT EnumConnections(com::IEnumConnections** enumerator) override;

private:
    // IEcDebug, each method by its name (the forwarder's one list of the method table).
    HRESULT Forward(std::string_view method, std::initializer_list<editor::EcDebugArg> args) override;
    HRESULT Reserved(int) override { return com::E_NOTIMPL; }

    EditorCalls& calls_;
    std::atomic<std::uint32_t> refs_{0};
    mutable std::mutex sinkMutex_;  // held while an event is fired, so Unadvise waits for it
    com::IDispatch* sink_ = nullptr;
    std::uint32_t cookie_ = 0;
    std::uint32_t nextCookie_ = 1;
};

}  // namespace dap
