// IDispEventSimpleImpl: an event sink for a dispinterface, driven by an event table.
//
// A sink class T derives from IDispEventSimpleImpl<kSinkId, T, &DIID> and provides
//     static std::span<const atl::SinkEntry<T>> GetSinkMap();
// whose entries are made with MakeSinkEntry. Invoke looks up the entry by (sink id, event interface,
// DISPID), checks the caller's arguments against the entry's call description, and calls the
// handler (a member function returning HRESULT, possibly virtual) with the arguments converted as
// described. The handler's own result does not reach the caller of Invoke: events have none.
//
// Reference counting is fixed: AddRef and Release return 1 and change nothing. The sink lives as
// long as the object that embeds it, so that object must unsubscribe (DispEventUnadvise) before
// it dies.
//
// Threads: Invoke may be called on any thread, several at once; it touches no state of the
// template. DispEventAdvise/DispEventUnadvise must not race with each other.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "platform/com/dispparams.h"

namespace atl {

using com::HRESULT;

inline constexpr std::size_t kMaxEventArgs = 8;
// The cookie of a sink that is not subscribed.
inline constexpr std::uint32_t kCookieNotAdvised = 0xFEFEFEFE;

// The call description of an event: calling convention, return type, argument count and types.
struct FuncInfo {
    com::CALLCONV cc = com::CC_STDCALL;
    com::VARTYPE vtReturn = com::VT_EMPTY;
    std::int16_t nParams = 0;
    com::VARTYPE pVarTypes[kMaxEventArgs] = {};

    std::span<const com::VARTYPE> Types() const {
        return {pVarTypes, static_cast<std::size_t>(nParams < 0 ? 0 : nParams)};
    }
};

namespace detail {

// The handler argument types an event argument may be converted to.
template <class A>
constexpr com::VARTYPE VarTypeOf() {
    if constexpr (std::is_same_v<A, com::BSTR>)
        return com::VT_BSTR;
    else if constexpr (std::is_same_v<A, std::int32_t>)
        return com::VT_I4;
    else
        static_assert(sizeof(A) == 0, "event handler argument must be BSTR or a 32-bit integer");
}

template <class A>
A ArgFrom(const com::VARIANT& v) {
    if constexpr (std::is_same_v<A, com::BSTR>)
        return v.bstrVal;
    else
        return v.lVal;
}

template <class M>
struct HandlerTraits;
template <class C, class... A>
struct HandlerTraits<HRESULT (C::*)(A...)> {
    using Class = C;
    using Args = std::tuple<A...>;
    static constexpr std::size_t kCount = sizeof...(A);
    static constexpr std::array<com::VARTYPE, sizeof...(A)> kTypes = {VarTypeOf<A>()...};
};

template <class T, auto Method, std::size_t... I>
HRESULT CallWith(T& sink, const com::VARIANT* const* args, std::index_sequence<I...>) {
    using Args = typename HandlerTraits<decltype(Method)>::Args;
    return (sink.*Method)(ArgFrom<std::tuple_element_t<I, Args>>(*args[I])...);
}

template <class T, auto Method>
HRESULT Thunk(T& sink, const com::VARIANT* const* args) {
    using Traits = HandlerTraits<decltype(Method)>;
    return CallWith<T, Method>(sink, args, std::make_index_sequence<Traits::kCount>{});
}

template <auto Method>
constexpr bool DescribesHandler(const FuncInfo& info) {
    using Traits = HandlerTraits<decltype(Method)>;
    if (info.cc != com::CC_STDCALL || info.vtReturn != com::VT_EMPTY) return false;
    if (info.nParams != static_cast<std::int16_t>(Traits::kCount)) return false;
    for (std::size_t i = 0; i < Traits::kCount; ++i)
        if (info.pVarTypes[i] != Traits::kTypes[i]) return false;
    return true;
}

}  // namespace detail

// One entry of an event table.
template <class T>
struct SinkEntry {
    unsigned sinkId;
    const com::IID* iid;
    com::DISPID dispid;
    // Calls the handler with the arguments in declaration order, already checked.
    HRESULT (*handler)(T& sink, const com::VARIANT* const* args);
    // The call description; null means "ask GetFuncInfoFromId".
    const FuncInfo* info;
    // The handler's own parameter types, to check a description obtained at run time.
    std::span<const com::VARTYPE> handlerTypes;
};

// Makes an entry whose call description `Info` is checked against the handler's signature at
// compile time.
template <auto Method, const FuncInfo& Info>
constexpr auto MakeSinkEntry(unsigned sinkId, const com::IID& iid, com::DISPID dispid) {
    using Traits = detail::HandlerTraits<decltype(Method)>;
    using T = typename Traits::Class;
    static_assert(detail::DescribesHandler<Method>(Info), "call description does not match the handler");
    return SinkEntry<T>{sinkId, &iid, dispid, &detail::Thunk<T, Method>, &Info, Traits::kTypes};
}

// Makes an entry without a call description (Invoke asks GetFuncInfoFromId).
template <auto Method>
constexpr auto MakeSinkEntry(unsigned sinkId, const com::IID& iid, com::DISPID dispid) {
    using Traits = detail::HandlerTraits<decltype(Method)>;
    using T = typename Traits::Class;
    return SinkEntry<T>{sinkId, &iid, dispid, &detail::Thunk<T, Method>, nullptr, Traits::kTypes};
}

template <unsigned kSinkId, class T, const com::IID* pEventIid>
class IDispEventSimpleImpl : public com::IDispatch {
public:
    static constexpr unsigned kId = kSinkId;

    // Slots 0 to 2. QueryInterface: null out-pointer E_POINTER; the event interface, IUnknown and
    // IDispatch give this sink (one AddRef, which changes nothing); anything else, IID_NULL
    // included, E_NOINTERFACE with the out-pointer nulled.
    HRESULT QueryInterface(const com::IID& iid, void** object) override {
        if (!object) return com::E_POINTER;
        *object = nullptr;
        if (iid == com::IID_NULL) return com::E_NOINTERFACE;
        if (iid == *pEventIid || iid == com::IID_IUnknown || iid == com::IID_IDispatch) {
            *object = static_cast<com::IDispatch*>(this);
            AddRef();
            return com::S_OK;
        }
        return com::E_NOINTERFACE;
    }
    com::ULONG AddRef() override { return 1; }
    com::ULONG Release() override { return 1; }

    // Slots 3 to 5: no type information; callers use DISPIDs.
    HRESULT GetTypeInfoCount(std::uint32_t*) override { return com::E_NOTIMPL; }
    HRESULT GetTypeInfo(std::uint32_t, com::LCID, com::ITypeInfo**) override { return com::E_NOTIMPL; }
    HRESULT GetIDsOfNames(const com::IID&, com::OLECHAR**, std::uint32_t, com::LCID, com::DISPID*) override {
        return com::E_NOTIMPL;
    }

    // Slot 6. Dispatches an event by DISPID. No entry (or no call description): S_OK, nothing
    // called. Arguments that do not match the description: the error of CollectArguments
    // (DISP_E_BADPARAMCOUNT, DISP_E_TYPEMISMATCH, ...), nothing called. Otherwise calls the
    // handler and returns S_OK whatever it returned; E_OUTOFMEMORY (DISP_E_EXCEPTION) when the
    // handler threw std::bad_alloc (anything else). Only `id`, `params` and `argErr` are looked at.
    HRESULT Invoke(com::DISPID id, const com::IID&, com::LCID lcid, std::uint16_t, com::DISPPARAMS* params,
                   com::VARIANT*, com::EXCEPINFO*, std::uint32_t* argErr) override {
        for (const SinkEntry<T>& entry : T::GetSinkMap()) {
            if (entry.sinkId != kSinkId || *entry.iid != *pEventIid || entry.dispid != id) continue;
            FuncInfo runtimeInfo;
            const FuncInfo* info = entry.info;
            if (!info) {
                if (com::FAILED(GetFuncInfoFromId(*pEventIid, id, lcid, runtimeInfo))) return com::S_OK;
                if (runtimeInfo.nParams < 0 || runtimeInfo.nParams > static_cast<std::int16_t>(kMaxEventArgs))
                    return com::DISP_E_BADPARAMCOUNT;
                if (!std::equal(entry.handlerTypes.begin(), entry.handlerTypes.end(), runtimeInfo.Types().begin(),
                                runtimeInfo.Types().end()))
                    return com::DISP_E_TYPEMISMATCH;
                info = &runtimeInfo;
            }
            const com::VARIANT* args[kMaxEventArgs] = {};
            HRESULT hr = com::CollectArguments(params, info->Types(), args, argErr);
            if (com::FAILED(hr)) return hr;
            // Exceptions must not cross into the caller: running out of memory while converting
            // the arguments ends the event with E_OUTOFMEMORY.
            try {
                (void)entry.handler(static_cast<T&>(*this), args);
            } catch (const std::bad_alloc&) {
                return com::E_OUTOFMEMORY;
            } catch (...) {
                return com::DISP_E_EXCEPTION;
            }
            return com::S_OK;
        }
        return com::S_OK;
    }

    // Slot 7: the call description of an event without one in the table. None known here.
    virtual HRESULT GetFuncInfoFromId(const com::IID&, com::DISPID, com::LCID, FuncInfo&) { return com::E_NOTIMPL; }

    // Subscribes to `source`'s events: IConnectionPointContainer, FindConnectionPoint for the event
    // interface, Advise with this sink. Stores the cookie only on success; on any failure the cookie
    // stays kCookieNotAdvised and the step's result is returned. Blocks for the source's calls.
    HRESULT DispEventAdvise(com::IUnknown* source) {
        com::ComPtr<com::IConnectionPoint> point;
        HRESULT hr = FindPoint(source, point);
        if (com::FAILED(hr)) return hr;
        com::DWORD cookie = kCookieNotAdvised;
        hr = point->Advise(static_cast<com::IDispatch*>(this), &cookie);
        if (com::SUCCEEDED(hr)) eventCookie_ = static_cast<std::uint32_t>(cookie);
        return hr;
    }

    // Unsubscribes with the stored cookie, whatever its value, and resets the cookie to
    // kCookieNotAdvised. Returns the first failing step's result, or Unadvise's.
    HRESULT DispEventUnadvise(com::IUnknown* source) {
        com::ComPtr<com::IConnectionPoint> point;
        HRESULT hr = FindPoint(source, point);
        if (com::SUCCEEDED(hr)) hr = point->Unadvise(eventCookie_);
        eventCookie_ = kCookieNotAdvised;
        return hr;
    }

    std::uint32_t eventCookie_ = kCookieNotAdvised;

protected:
    IDispEventSimpleImpl() = default;
    ~IDispEventSimpleImpl() = default;

private:
    static HRESULT FindPoint(com::IUnknown* source, com::ComPtr<com::IConnectionPoint>& point) {
        if (!source) return com::E_POINTER;
        com::ComPtr<com::IConnectionPointContainer> container;
        HRESULT hr = source->QueryInterface(com::IID_IConnectionPointContainer, container.PutVoid());
        if (com::FAILED(hr)) return hr;
        if (!container) return com::E_NOINTERFACE;
        hr = container->FindConnectionPoint(*pEventIid, point.Put());
        if (com::SUCCEEDED(hr) && !point) hr = com::E_POINTER;
        return hr;
    }
};

}  // namespace atl
