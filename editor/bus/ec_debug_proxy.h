// The editor's debug object as seen across the bus: IEcDebug whose methods are D-Bus calls to one
// editor connection, with a connection point for _IEcDebugEvents whose Advise subscribes to that
// connection's event signals. Made by EcDebugBusBridge; internal to the D-Bus bridge.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "editor/ec_debug.h"
#include "editor/ec_debug_forwarder.h"
#include "platform/com/com.h"

namespace editor::bus {

class EditorBus;

class EcDebugBusProxy final : public editor::EcDebugForwarder,
                              public com::IConnectionPointContainer,
                              public com::IConnectionPoint {
public:
    // Makes a proxy for the editor whose connection has the unique name `editor` and queries it
    // for `iid`. The new object is owned by the caller through the returned reference.
    static com::HRESULT Create(std::shared_ptr<EditorBus> bus, std::string editor, const com::IID& iid, void** object);

    // IUnknown. Reference counting is thread-safe; the last Release ends every subscription.
    com::HRESULT QueryInterface(const com::IID& iid, void** object) override;
    com::ULONG AddRef() override;
    com::ULONG Release() override;

    // IDispatch: the editor is called by position only, so there is no type information.
    com::HRESULT GetTypeInfoCount(std::uint32_t* count) override;
    com::HRESULT GetTypeInfo(std::uint32_t index, com::LCID lcid, com::ITypeInfo** typeInfo) override;
    com::HRESULT GetIDsOfNames(const com::IID& iid, com::OLECHAR** names, std::uint32_t count, com::LCID lcid,
                               com::DISPID* ids) override;
    com::HRESULT Invoke(com::DISPID id, const com::IID& iid, com::LCID lcid, std::uint16_t flags,
                        com::DISPPARAMS* params, com::VARIANT* result, com::EXCEPINFO* excepInfo,
                        std::uint32_t* argErr) override;

    // IEcDebug (EcDebugForwarder). Each method blocks for one D-Bus call (see EditorBus::CallEditor
    // for the failures). Texts are sent up to their first NUL; the VARIANT of ShowValue may hold
    // VT_BSTR, VT_I4 or VT_EMPTY (sent as the empty text); other types give DISP_E_TYPEMISMATCH
    // without a call. The placeholder slots answer E_NOTIMPL.

    // IConnectionPointContainer: one point, for DIID__IEcDebugEvents.
    com::HRESULT EnumConnectionPoints(com::IEnumConnectionPoints** enumerator) override;
    com::HRESULT FindConnectionPoint(const com::IID& iid, com::IConnectionPoint** point) override;

    // IConnectionPoint. Advise subscribes the sink (queried for DIID__IEcDebugEvents, else
    // IDispatch) to the signals of the connection that owns the editor's bus name at that moment,
    // which must still be the connection this proxy calls (CONNECT_E_CANNOTCONNECT otherwise).
    // Unadvise ends it; when it returns no further event reaches that sink.
    com::HRESULT GetConnectionInterface(com::IID* iid) override;
    com::HRESULT GetConnectionPointContainer(com::IConnectionPointContainer** container) override;
    com::HRESULT Advise(com::IUnknown* sink, com::DWORD* cookie) override;
    com::HRESULT Unadvise(com::DWORD cookie) override;
    com::HRESULT EnumConnections(com::IEnumConnections** enumerator) override;

private:
    HRESULT Forward(std::string_view method, std::initializer_list<EcDebugArg> args) override;
    HRESULT Reserved(int slot) override;

    EcDebugBusProxy(std::shared_ptr<EditorBus> bus, std::string editor);
    ~EcDebugBusProxy();

    const std::shared_ptr<EditorBus> bus_;
    const std::string editor_;  // unique name of the editor's connection
    std::atomic<std::uint32_t> refs_{1};
    std::mutex mutex_;
    std::map<std::uint32_t, std::uint64_t> advises_;  // cookie -> subscription
    std::uint32_t nextCookie_ = 1;
};

}  // namespace editor::bus
