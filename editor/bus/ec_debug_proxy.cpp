#include "editor/bus/ec_debug_proxy.h"

#include <QDBusVariant>
#include <QString>
#include <QVariant>
#include <cstdio>
#include <utility>
#include <variant>

#include "editor/bus/editor_bus.h"

namespace editor::bus {
namespace {

// A BSTR as the bus carries it: D-Bus texts end at the first NUL.
QString FromBstr(com::BSTR text) {
    if (!text) return {};
    const std::uint32_t length = com::SysStringLen(text);
    // The stored length bounds the scan, since a BSTR may hold NULs inside: the five characters a,
    // b, NUL, c, d are sent as "ab".
    std::uint32_t used = 0;
    while (used < length && text[used] != 0) ++used;
    return QString::fromUtf16(text, used);
}

QVariant Long(std::int32_t value) { return QVariant::fromValue(value); }

}  // namespace

com::HRESULT EcDebugBusProxy::Create(std::shared_ptr<EditorBus> bus, std::string editor, const com::IID& iid,
                                     void** object) {
    if (!object) return com::E_POINTER;
    *object = nullptr;
    // refs_ starts at 1 for Create itself. A successful QueryInterface makes it 2 and the Release
    // below leaves the caller's 1. For an unsupported iid the count falls to 0, so the proxy is
    // deleted and *object stays null.
    auto* proxy = new EcDebugBusProxy(std::move(bus), std::move(editor));
    const com::HRESULT hr = proxy->QueryInterface(iid, object);
    proxy->Release();
    return hr;
}

EcDebugBusProxy::EcDebugBusProxy(std::shared_ptr<EditorBus> bus, std::string editor)
    : bus_(std::move(bus)), editor_(std::move(editor)) {}

EcDebugBusProxy::~EcDebugBusProxy() {
    std::map<std::uint32_t, std::uint64_t> advises;
    {
        std::lock_guard lock(mutex_);
        advises.swap(advises_);
    }
    for (auto& [cookie, subscription] : advises) bus_->Unsubscribe(subscription);
}

// ---- IUnknown ------------------------------------------------------------------------------

com::HRESULT EcDebugBusProxy::QueryInterface(const com::IID& iid, void** object) {
    if (!object) return com::E_POINTER;
    // IUnknown is answered with the IEcDebug pointer, the same one each time, because COM compares
    // IUnknown pointers to tell objects apart. The casts pick the right base, as each base has its
    // own address.
    if (iid == com::IID_IUnknown || iid == com::IID_IDispatch || iid == editor::IID_IEcDebug) {
        *object = static_cast<editor::IEcDebug*>(this);
    } else if (iid == com::IID_IConnectionPointContainer) {
        *object = static_cast<com::IConnectionPointContainer*>(this);
    } else if (iid == com::IID_IConnectionPoint) {
        *object = static_cast<com::IConnectionPoint*>(this);
    } else {
        *object = nullptr;
        return com::E_NOINTERFACE;
    }
    AddRef();
    return com::S_OK;
}

com::ULONG EcDebugBusProxy::AddRef() { return ++refs_; }

com::ULONG EcDebugBusProxy::Release() {
    const std::uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
}

// ---- IDispatch -----------------------------------------------------------------------------

com::HRESULT EcDebugBusProxy::GetTypeInfoCount(std::uint32_t* count) {
    if (count) *count = 0;
    return com::E_NOTIMPL;
}
com::HRESULT EcDebugBusProxy::GetTypeInfo(std::uint32_t, com::LCID, com::ITypeInfo** typeInfo) {
    if (typeInfo) *typeInfo = nullptr;
    return com::E_NOTIMPL;
}
com::HRESULT EcDebugBusProxy::GetIDsOfNames(const com::IID&, com::OLECHAR**, std::uint32_t, com::LCID, com::DISPID*) {
    return com::E_NOTIMPL;
}
com::HRESULT EcDebugBusProxy::Invoke(com::DISPID, const com::IID&, com::LCID, std::uint16_t, com::DISPPARAMS*,
                                     com::VARIANT*, com::EXCEPINFO*, std::uint32_t*) {
    return com::E_NOTIMPL;
}

// ---- IEcDebug ------------------------------------------------------------------------------

com::HRESULT EcDebugBusProxy::Forward(std::string_view method, std::initializer_list<EcDebugArg> args) {
    // Order matters, as the editor is called by position. A BSTR becomes 's', a long 'i' and a
    // VARIANT 'v', so ShowValue with a VT_I4 goes out as "sv" with an 'i' inside the variant.
    QVariantList values;
    for (const EcDebugArg& arg : args) {
        if (const auto* text = std::get_if<com::BSTR>(&arg)) {
            values.push_back(FromBstr(*text));
            continue;
        }
        if (const auto* number = std::get_if<std::int32_t>(&arg)) {
            values.push_back(Long(*number));
            continue;
        }
        // ShowValue's VARIANT stays the caller's: it is read here, never cleared.
        const com::VARIANT& value = std::get<com::VARIANT>(arg);
        QVariant inner;
        switch (value.vt) {
            case com::VT_BSTR: inner = FromBstr(value.bstrVal); break;
            case com::VT_I4: inner = Long(value.lVal); break;
            // An empty text stands in here because D-Bus has no empty variant, and QtDBus cannot
            // marshal a QVariant without a type.
            case com::VT_EMPTY: inner = QString(); break;
            default: {
                char buf[96];
                std::snprintf(buf, sizeof buf, "EcDebugBusProxy::ShowValue: hr==%x: no D-Bus form for VARIANT type %u",
                              static_cast<unsigned>(com::DISP_E_TYPEMISMATCH), static_cast<unsigned>(value.vt));
                bus_->Log(buf);
                return com::DISP_E_TYPEMISMATCH;
            }
        }
        values.push_back(QVariant::fromValue(QDBusVariant(inner)));
    }
    return bus_->CallEditor(editor_, method, values);
}

com::HRESULT EcDebugBusProxy::Reserved(int) { return com::E_NOTIMPL; }

// ---- Connection point ----------------------------------------------------------------------

com::HRESULT EcDebugBusProxy::EnumConnectionPoints(com::IEnumConnectionPoints** enumerator) {
    if (enumerator) *enumerator = nullptr;
    return com::E_NOTIMPL;
}

com::HRESULT EcDebugBusProxy::FindConnectionPoint(const com::IID& iid, com::IConnectionPoint** point) {
    if (!point) return com::E_POINTER;
    if (iid != editor::DIID__IEcDebugEvents) {
        *point = nullptr;
        return com::CONNECT_E_NOCONNECTION;
    }
    AddRef();
    *point = this;
    return com::S_OK;
}

com::HRESULT EcDebugBusProxy::GetConnectionInterface(com::IID* iid) {
    if (!iid) return com::E_POINTER;
    *iid = editor::DIID__IEcDebugEvents;
    return com::S_OK;
}

com::HRESULT EcDebugBusProxy::GetConnectionPointContainer(com::IConnectionPointContainer** container) {
    if (!container) return com::E_POINTER;
    AddRef();
    *container = this;
    return com::S_OK;
}

com::HRESULT EcDebugBusProxy::Advise(com::IUnknown* sink, com::DWORD* cookie) {
    if (!cookie) return com::E_POINTER;
    *cookie = 0;
    if (!sink) return com::E_POINTER;
    com::IDispatch* dispatch = nullptr;
    if (com::FAILED(sink->QueryInterface(editor::DIID__IEcDebugEvents, reinterpret_cast<void**>(&dispatch))) ||
        !dispatch) {
        dispatch = nullptr;
        if (com::FAILED(sink->QueryInterface(com::IID_IDispatch, reinterpret_cast<void**>(&dispatch))) || !dispatch)
            return com::CONNECT_E_CANNOTCONNECT;
    }
    // Only the connection that owns the editor's name now is heard, and it must be the one this
    // proxy talks to: an editor that was replaced in the meantime is not ours.
    const std::string owner = bus_->EditorOwner();
    std::uint64_t subscription = 0;
    if (owner == editor_) subscription = bus_->Subscribe(owner, dispatch);
    dispatch->Release();  // the subscription holds its own reference
    if (!subscription) return com::CONNECT_E_CANNOTCONNECT;
    std::lock_guard lock(mutex_);
    *cookie = nextCookie_++;
    advises_.emplace(*cookie, subscription);
    return com::S_OK;
}

com::HRESULT EcDebugBusProxy::Unadvise(com::DWORD cookie) {
    std::uint64_t subscription = 0;
    {
        std::lock_guard lock(mutex_);
        auto it = advises_.find(cookie);
        if (it == advises_.end()) return com::CONNECT_E_NOCONNECTION;
        subscription = it->second;
        advises_.erase(it);
    }
    bus_->Unsubscribe(subscription);
    return com::S_OK;
}

com::HRESULT EcDebugBusProxy::EnumConnections(com::IEnumConnections** enumerator) {
    if (enumerator) *enumerator = nullptr;
    return com::E_NOTIMPL;
}

}  // namespace editor::bus
