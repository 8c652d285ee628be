// The COM layer's core types: HRESULT, GUID, BSTR, VARIANT, IUnknown, IDispatch, connection
// points, and object creation over a class table. Interfaces are abstract classes whose virtual
// functions stand in method-table order, so a call "by position" is a plain virtual call.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#if defined(_WIN32)
#include "platform/com/com_windows.h"
#else

namespace com {

// ---- HRESULT -------------------------------------------------------------------------------
using HRESULT = std::int32_t;
constexpr HRESULT MakeHr(std::uint32_t v) { return static_cast<HRESULT>(v); }
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeHr(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = MakeHr(0x80004002);
inline constexpr HRESULT E_POINTER = MakeHr(0x80004003);
inline constexpr HRESULT E_ABORT = MakeHr(0x80004004);
inline constexpr HRESULT E_FAIL = MakeHr(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = MakeHr(0x8000FFFF);
inline constexpr HRESULT E_OUTOFMEMORY = MakeHr(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = MakeHr(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHr(0x80040110);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHr(0x80040154);
inline constexpr HRESULT CONNECT_E_NOCONNECTION = MakeHr(0x80040200);
inline constexpr HRESULT CONNECT_E_ADVISELIMIT = MakeHr(0x80040201);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = MakeHr(0x80040202);
inline constexpr HRESULT CO_E_NOTINITIALIZED = MakeHr(0x800401F0);
inline constexpr HRESULT RPC_E_CHANGED_MODE = MakeHr(0x80010106);
inline constexpr HRESULT RPC_E_TIMEOUT = MakeHr(0x8001011F);
inline constexpr HRESULT RPC_E_DISCONNECTED = MakeHr(0x80010108);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeHr(0x80020003);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHr(0x80020005);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeHr(0x8002000E);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = MakeHr(0x80020004);
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = MakeHr(0x80020001);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = MakeHr(0x80020006);
inline constexpr HRESULT DISP_E_NONAMEDARGS = MakeHr(0x80020007);
inline constexpr HRESULT DISP_E_BADVARTYPE = MakeHr(0x80020008);
inline constexpr HRESULT DISP_E_EXCEPTION = MakeHr(0x80020009);
inline constexpr HRESULT E_ACCESSDENIED = MakeHr(0x80070005);
inline constexpr HRESULT E_HANDLE = MakeHr(0x80070006);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHr(0x80040111);
inline constexpr HRESULT CO_E_OBJNOTCONNECTED = MakeHr(0x800401FD);
inline constexpr HRESULT TYPE_E_CANTLOADLIBRARY = MakeHr(0x80029C4A);
inline constexpr HRESULT TYPE_E_REGISTRYACCESS = MakeHr(0x8002801C);
inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// ---- GUID ----------------------------------------------------------------------------------
struct GUID {
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::uint8_t Data4[8] = {};
    friend auto operator<=>(const GUID&, const GUID&) = default;
    friend bool operator==(const GUID&, const GUID&) = default;
};
using IID = GUID;
using CLSID = GUID;

}  // namespace com
#endif

namespace com {

namespace detail {
constexpr int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace detail

// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces optional, any case). Usable in constant
// expressions, so GUID constants are constant-initialised and safe to use from any static
// initialiser.
constexpr std::optional<GUID> ParseGuid(std::string_view text) {
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    if (text.size() != 36) return std::nullopt;
    std::uint8_t bytes[16] = {};
    std::size_t b = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        int hi = detail::HexDigit(text[i]), lo = detail::HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes[b++] = static_cast<std::uint8_t>(hi * 16 + lo);
        i += 2;
    }
    GUID g{};
    g.Data1 =
        (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
    g.Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    g.Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int k = 0; k < 8; ++k) g.Data4[k] = bytes[8 + k];
    return g;
}
// For constants: the text must be well formed (a malformed literal fails to compile in a constant
// expression, and aborts at run time).
constexpr GUID GuidFromString(std::string_view text) {
    auto g = ParseGuid(text);
    if (!g) std::abort();
    return *g;
}
// "{0D465B6A-5F05-468D-9FA7-EA05E4586D41}" (upper case, with braces).
std::string ToString(const GUID& guid);

#if !defined(_WIN32)

// Constant-initialised (see com.cpp), so usable from other translation units' static initialisers.
extern const IID IID_NULL;
extern const IID IID_IUnknown;
extern const IID IID_IDispatch;
extern const IID IID_IConnectionPointContainer;
extern const IID IID_IConnectionPoint;

// ---- BSTR: length-prefixed UTF-16, null means empty -----------------------------------------
using OLECHAR = char16_t;
using BSTR = OLECHAR*;
// Allocates `len` characters copied from `text` (which may be null: the characters are then
// zero), plus a terminating NUL. Returns null when memory runs out.
BSTR SysAllocStringLen(const OLECHAR* text, std::uint32_t len);
// Test seam: the next `count` BSTR allocations (of this thread) fail as if memory ran out.
void FailNextBstrAllocations(int count);
BSTR SysAllocString(const OLECHAR* text);  // up to the first NUL; null gives null
void SysFreeString(BSTR bstr);             // null is allowed
std::uint32_t SysStringLen(BSTR bstr);     // characters; 0 for null

// ---- VARIANT -------------------------------------------------------------------------------
using VARTYPE = std::uint16_t;
inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_NULL = 1;
inline constexpr VARTYPE VT_I2 = 2;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_DISPATCH = 9;
inline constexpr VARTYPE VT_ERROR = 10;
inline constexpr VARTYPE VT_BOOL = 11;
inline constexpr VARTYPE VT_VARIANT = 12;
inline constexpr VARTYPE VT_UNKNOWN = 13;
inline constexpr VARTYPE VT_UI4 = 19;
inline constexpr VARTYPE VT_BYREF = 0x4000;

struct VARIANT {
    VARTYPE vt = VT_EMPTY;
    union {
        std::int32_t lVal;
        BSTR bstrVal;
    };
    VARIANT() : lVal(0) {}
};
void VariantInit(VARIANT* v);
HRESULT VariantClear(VARIANT* v);                           // frees a BSTR, leaves VT_EMPTY
HRESULT VariantCopy(VARIANT* dest, const VARIANT* source);  // deep copy; clears dest first

// ---- Interfaces ----------------------------------------------------------------------------
using DISPID = std::int32_t;
using LCID = std::uint32_t;
// The integer types of the interfaces' signatures, named as on Windows (where ULONG and DWORD are
// `unsigned long`), so that one implementation compiles against both.
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using WORD = std::uint16_t;
// Types that appear only as pointers the layer never follows.
struct EXCEPINFO;
class ITypeInfo;
class IEnumConnections;
class IEnumConnectionPoints;
inline constexpr std::uint16_t DISPATCH_METHOD = 1;
inline constexpr std::uint16_t DISPATCH_PROPERTYGET = 2;
inline constexpr std::uint16_t DISPATCH_PROPERTYPUT = 4;
inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;

// Calling conventions of an event handler's call description.
using CALLCONV = std::uint32_t;
inline constexpr CALLCONV CC_CDECL = 1;
inline constexpr CALLCONV CC_STDCALL = 4;

struct DISPPARAMS {
    VARIANT* rgvarg = nullptr;            // arguments, positional ones in reverse order
    DISPID* rgdispidNamedArgs = nullptr;  // DISPIDs (positions) of the named arguments
    std::uint32_t cArgs = 0;
    std::uint32_t cNamedArgs = 0;
};

class IUnknown {
public:
    virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;  // slot 0
    virtual ULONG AddRef() = 0;                                         // slot 1
    virtual ULONG Release() = 0;                                        // slot 2
protected:
    ~IUnknown() = default;  // objects die through Release
};

class IDispatch : public IUnknown {
public:
    virtual HRESULT GetTypeInfoCount(std::uint32_t* count) = 0;                             // slot 3
    virtual HRESULT GetTypeInfo(std::uint32_t index, LCID lcid, ITypeInfo** typeInfo) = 0;  // slot 4
    virtual HRESULT GetIDsOfNames(const IID& iid, OLECHAR** names, std::uint32_t count, LCID lcid,
                                  DISPID* ids) = 0;  // slot 5
    virtual HRESULT Invoke(DISPID id, const IID& iid, LCID lcid, std::uint16_t flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* excepInfo, std::uint32_t* argErr) = 0;  // slot 6
protected:
    ~IDispatch() = default;
};

class IConnectionPointContainer;

class IConnectionPoint : public IUnknown {
public:
    virtual HRESULT GetConnectionInterface(IID* iid) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
    virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
    virtual HRESULT Unadvise(DWORD cookie) = 0;
    virtual HRESULT EnumConnections(IEnumConnections** enumerator) = 0;

protected:
    ~IConnectionPoint() = default;
};

class IConnectionPointContainer : public IUnknown {
public:
    virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** enumerator) = 0;
    virtual HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** point) = 0;

protected:
    ~IConnectionPointContainer() = default;
};

// ---- Runtime -------------------------------------------------------------------------------
inline constexpr std::uint32_t COINIT_MULTITHREADED = 0;
inline constexpr std::uint32_t CLSCTX_INPROC_SERVER = 0x1;
inline constexpr std::uint32_t CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr std::uint32_t CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr std::uint32_t CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr std::uint32_t CLSCTX_ALL = 0x17;
// Class-object registration modes (the runtime keeps every registration until it is revoked).
inline constexpr std::uint32_t REGCLS_SINGLEUSE = 0;
inline constexpr std::uint32_t REGCLS_MULTIPLEUSE = 1;

// Joins the process's (only) apartment; counted. S_OK the first time, S_FALSE afterwards.
HRESULT CoInitializeEx(void* reserved, std::uint32_t flags);
void CoUninitialize();

// Creates an object of class `clsid` and queries it for `iid`. In-process factories registered
// with RegisterClassFactory come first, then the local-server resolver (if set), else
// REGDB_E_CLASSNOTREG. Aggregation is not supported (CLASS_E_NOAGGREGATION).
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, std::uint32_t context, const IID& iid, void** object);

#endif

// A factory makes one new object and queries it for `iid`, storing the pointer in `*object`.
using ClassFactory = std::function<HRESULT(const IID& iid, void** object)>;
// Registers a factory for a class; returns a cookie for RevokeClassFactory. A later registration
// for the same class takes precedence until it is revoked. Thread-safe. On Windows the factory is
// registered with the system's runtime for this process only (the calling thread must have joined
// COM); a second registration of the same class fails there, and the cookie is then 0.
std::uint32_t RegisterClassFactory(const CLSID& clsid, ClassFactory factory);
void RevokeClassFactory(std::uint32_t cookie);

#if !defined(_WIN32)
// Resolver for classes served by other processes (the D-Bus bridge installs one). Returns
// REGDB_E_CLASSNOTREG for a class it does not serve.
using LocalServerResolver = std::function<HRESULT(const CLSID& clsid, const IID& iid, void** object)>;
void SetLocalServerResolver(LocalServerResolver resolver);
#endif

}  // namespace com
