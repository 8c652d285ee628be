// The stand-in editor's debug object as a COM object (Windows): IEcDebug answers every method
// (S_OK, the HRESULT chosen by option, or never for a hanging method) and records the call; one
// connection point for _IEcDebugEvents holds the subscribed sinks, and Fire sends an event to each
// of them by IDispatch::Invoke. One object serves every client of the process.
//
// Threads: COM's RPC threads call the methods, the script's thread calls Fire; both may run at
// once. The object counts its references; Clients() tells whether anyone outside still holds it.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "editor/ec_debug_forwarder.h"
#include "platform/com/com_ptr.h"
#include "tools/ec-standin/script_line.h"
#include "tools/ec-standin/script_runner.h"
#include "tools/ec-standin/standin_options.h"

namespace ecstandin {

class StandinEditor final : public editor::EcDebugForwarder {
public:
    // `printCall` receives each call in FormatCall's form, then `calls` hears of it. Both, and
    // `options`, must outlive the object.
    StandinEditor(const StandinOptions& options, CallLog& calls, std::function<void(const std::string&)> printCall);
    ~StandinEditor();

    // IUnknown: IEcDebug, IDispatch, IUnknown and IConnectionPointContainer.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // IDispatch: none; clients call IEcDebug through its method table.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* excepInfo, UINT* argErr) override;

    // Sends `event` (Kind::Event) to every subscribed sink; false with `error` when there is none
    // or a sink failed (the others still get it).
    bool Fire(const ScriptCommand& event, std::string* error);

    // References held outside the process's own one.
    ULONG Clients() const { return refs_.load() - 1; }
    // Called (on an RPC thread) when a reference has been released or a call answered.
    void OnActivity(std::function<void()> activity);

protected:
    HRESULT Forward(std::string_view method, std::initializer_list<editor::EcDebugArg> args) override;
    HRESULT Reserved(int slot) override;

private:
    class Points;
    class Point;

    HRESULT Advise(IUnknown* sink, DWORD* cookie);
    HRESULT Unadvise(DWORD cookie);
    void Notify();

    const StandinOptions& options_;
    CallLog& calls_;
    std::function<void(const std::string&)> printCall_;
    std::atomic<ULONG> refs_{1};  // the process's own reference
    Points* points_;
    Point* point_;

    std::mutex mutex_;
    std::map<DWORD, com::ComPtr<IDispatch>> sinks_;
    DWORD nextCookie_ = 1;
    std::function<void()> activity_;
};

}  // namespace ecstandin
