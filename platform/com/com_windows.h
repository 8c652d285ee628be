// COM on Windows: the system's own types, interfaces and runtime under the names the rest of the
// program uses (namespace com), and the few helpers COM lacks. Included by platform/com/com.h.
//
// The system headers give HRESULT constants and SUCCEEDED/FAILED as macros, which cannot be
// qualified (com::S_OK). They become constants and functions of the same names and values here,
// at global scope (for code written against the system headers) and in namespace com.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// The order matters: COM after <windows.h>.
// clang-format off
#include <windows.h>
#include <intsafe.h>
#include <objbase.h>
#include <oaidl.h>
#include <ocidl.h>
#include <olectl.h>
#include <oleauto.h>
// clang-format on

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// ---- HRESULT constants, from macros ------------------------------------------------------------
inline constexpr HRESULT pontiva_com_S_OK = S_OK;
inline constexpr HRESULT pontiva_com_S_FALSE = S_FALSE;
inline constexpr HRESULT pontiva_com_E_NOTIMPL = E_NOTIMPL;
inline constexpr HRESULT pontiva_com_E_NOINTERFACE = E_NOINTERFACE;
inline constexpr HRESULT pontiva_com_E_POINTER = E_POINTER;
inline constexpr HRESULT pontiva_com_E_ABORT = E_ABORT;
inline constexpr HRESULT pontiva_com_E_FAIL = E_FAIL;
inline constexpr HRESULT pontiva_com_E_UNEXPECTED = E_UNEXPECTED;
inline constexpr HRESULT pontiva_com_E_OUTOFMEMORY = E_OUTOFMEMORY;
inline constexpr HRESULT pontiva_com_E_INVALIDARG = E_INVALIDARG;
inline constexpr HRESULT pontiva_com_CLASS_E_NOAGGREGATION = CLASS_E_NOAGGREGATION;
inline constexpr HRESULT pontiva_com_REGDB_E_CLASSNOTREG = REGDB_E_CLASSNOTREG;
inline constexpr HRESULT pontiva_com_CONNECT_E_NOCONNECTION = CONNECT_E_NOCONNECTION;
inline constexpr HRESULT pontiva_com_CONNECT_E_ADVISELIMIT = CONNECT_E_ADVISELIMIT;
inline constexpr HRESULT pontiva_com_CONNECT_E_CANNOTCONNECT = CONNECT_E_CANNOTCONNECT;
inline constexpr HRESULT pontiva_com_CO_E_NOTINITIALIZED = CO_E_NOTINITIALIZED;
inline constexpr HRESULT pontiva_com_RPC_E_CHANGED_MODE = RPC_E_CHANGED_MODE;
inline constexpr HRESULT pontiva_com_RPC_E_TIMEOUT = RPC_E_TIMEOUT;
inline constexpr HRESULT pontiva_com_RPC_E_DISCONNECTED = RPC_E_DISCONNECTED;
inline constexpr HRESULT pontiva_com_DISP_E_MEMBERNOTFOUND = DISP_E_MEMBERNOTFOUND;
inline constexpr HRESULT pontiva_com_DISP_E_TYPEMISMATCH = DISP_E_TYPEMISMATCH;
inline constexpr HRESULT pontiva_com_DISP_E_BADPARAMCOUNT = DISP_E_BADPARAMCOUNT;
inline constexpr HRESULT pontiva_com_DISP_E_PARAMNOTFOUND = DISP_E_PARAMNOTFOUND;
inline constexpr HRESULT pontiva_com_DISP_E_UNKNOWNINTERFACE = DISP_E_UNKNOWNINTERFACE;
inline constexpr HRESULT pontiva_com_DISP_E_UNKNOWNNAME = DISP_E_UNKNOWNNAME;
inline constexpr HRESULT pontiva_com_DISP_E_NONAMEDARGS = DISP_E_NONAMEDARGS;
inline constexpr HRESULT pontiva_com_DISP_E_BADVARTYPE = DISP_E_BADVARTYPE;
inline constexpr HRESULT pontiva_com_DISP_E_EXCEPTION = DISP_E_EXCEPTION;
inline constexpr HRESULT pontiva_com_E_ACCESSDENIED = E_ACCESSDENIED;
inline constexpr HRESULT pontiva_com_E_HANDLE = E_HANDLE;
inline constexpr HRESULT pontiva_com_CLASS_E_CLASSNOTAVAILABLE = CLASS_E_CLASSNOTAVAILABLE;
inline constexpr HRESULT pontiva_com_CO_E_OBJNOTCONNECTED = CO_E_OBJNOTCONNECTED;
inline constexpr HRESULT pontiva_com_TYPE_E_CANTLOADLIBRARY = TYPE_E_CANTLOADLIBRARY;
inline constexpr HRESULT pontiva_com_TYPE_E_REGISTRYACCESS = TYPE_E_REGISTRYACCESS;
#undef S_OK
#undef S_FALSE
#undef E_NOTIMPL
#undef E_NOINTERFACE
#undef E_POINTER
#undef E_ABORT
#undef E_FAIL
#undef E_UNEXPECTED
#undef E_OUTOFMEMORY
#undef E_INVALIDARG
#undef CLASS_E_NOAGGREGATION
#undef REGDB_E_CLASSNOTREG
#undef CONNECT_E_NOCONNECTION
#undef CONNECT_E_ADVISELIMIT
#undef CONNECT_E_CANNOTCONNECT
#undef CO_E_NOTINITIALIZED
#undef RPC_E_CHANGED_MODE
#undef RPC_E_TIMEOUT
#undef RPC_E_DISCONNECTED
#undef DISP_E_MEMBERNOTFOUND
#undef DISP_E_TYPEMISMATCH
#undef DISP_E_BADPARAMCOUNT
#undef DISP_E_PARAMNOTFOUND
#undef DISP_E_UNKNOWNINTERFACE
#undef DISP_E_UNKNOWNNAME
#undef DISP_E_NONAMEDARGS
#undef DISP_E_BADVARTYPE
#undef DISP_E_EXCEPTION
#undef E_ACCESSDENIED
#undef E_HANDLE
#undef CLASS_E_CLASSNOTAVAILABLE
#undef CO_E_OBJNOTCONNECTED
#undef TYPE_E_CANTLOADLIBRARY
#undef TYPE_E_REGISTRYACCESS
inline constexpr HRESULT S_OK = pontiva_com_S_OK;
inline constexpr HRESULT S_FALSE = pontiva_com_S_FALSE;
inline constexpr HRESULT E_NOTIMPL = pontiva_com_E_NOTIMPL;
inline constexpr HRESULT E_NOINTERFACE = pontiva_com_E_NOINTERFACE;
inline constexpr HRESULT E_POINTER = pontiva_com_E_POINTER;
inline constexpr HRESULT E_ABORT = pontiva_com_E_ABORT;
inline constexpr HRESULT E_FAIL = pontiva_com_E_FAIL;
inline constexpr HRESULT E_UNEXPECTED = pontiva_com_E_UNEXPECTED;
inline constexpr HRESULT E_OUTOFMEMORY = pontiva_com_E_OUTOFMEMORY;
inline constexpr HRESULT E_INVALIDARG = pontiva_com_E_INVALIDARG;
inline constexpr HRESULT CLASS_E_NOAGGREGATION = pontiva_com_CLASS_E_NOAGGREGATION;
inline constexpr HRESULT REGDB_E_CLASSNOTREG = pontiva_com_REGDB_E_CLASSNOTREG;
inline constexpr HRESULT CONNECT_E_NOCONNECTION = pontiva_com_CONNECT_E_NOCONNECTION;
inline constexpr HRESULT CONNECT_E_ADVISELIMIT = pontiva_com_CONNECT_E_ADVISELIMIT;
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = pontiva_com_CONNECT_E_CANNOTCONNECT;
inline constexpr HRESULT CO_E_NOTINITIALIZED = pontiva_com_CO_E_NOTINITIALIZED;
inline constexpr HRESULT RPC_E_CHANGED_MODE = pontiva_com_RPC_E_CHANGED_MODE;
inline constexpr HRESULT RPC_E_TIMEOUT = pontiva_com_RPC_E_TIMEOUT;
inline constexpr HRESULT RPC_E_DISCONNECTED = pontiva_com_RPC_E_DISCONNECTED;
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = pontiva_com_DISP_E_MEMBERNOTFOUND;
inline constexpr HRESULT DISP_E_TYPEMISMATCH = pontiva_com_DISP_E_TYPEMISMATCH;
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = pontiva_com_DISP_E_BADPARAMCOUNT;
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = pontiva_com_DISP_E_PARAMNOTFOUND;
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = pontiva_com_DISP_E_UNKNOWNINTERFACE;
inline constexpr HRESULT DISP_E_UNKNOWNNAME = pontiva_com_DISP_E_UNKNOWNNAME;
inline constexpr HRESULT DISP_E_NONAMEDARGS = pontiva_com_DISP_E_NONAMEDARGS;
inline constexpr HRESULT DISP_E_BADVARTYPE = pontiva_com_DISP_E_BADVARTYPE;
inline constexpr HRESULT DISP_E_EXCEPTION = pontiva_com_DISP_E_EXCEPTION;
inline constexpr HRESULT E_ACCESSDENIED = pontiva_com_E_ACCESSDENIED;
inline constexpr HRESULT E_HANDLE = pontiva_com_E_HANDLE;
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = pontiva_com_CLASS_E_CLASSNOTAVAILABLE;
inline constexpr HRESULT CO_E_OBJNOTCONNECTED = pontiva_com_CO_E_OBJNOTCONNECTED;
inline constexpr HRESULT TYPE_E_CANTLOADLIBRARY = pontiva_com_TYPE_E_CANTLOADLIBRARY;
inline constexpr HRESULT TYPE_E_REGISTRYACCESS = pontiva_com_TYPE_E_REGISTRYACCESS;

// The desktop services have a member MessageBox (platform/desktop.h); the system's function stays
// reachable as MessageBoxA/MessageBoxW.
#undef MessageBox

#undef SUCCEEDED
#undef FAILED
inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// What COM answers for a server whose process has gone (HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE)).
inline constexpr HRESULT RPC_E_SERVER_UNAVAILABLE_HR = static_cast<HRESULT>(0x800706BAu);

#undef IID_NULL
inline constexpr IID IID_NULL{};

// Other constants the system gives as macros.
inline constexpr DWORD pontiva_com_CLSCTX_ALL = CLSCTX_ALL;
inline constexpr WORD pontiva_com_DISPATCH_METHOD = DISPATCH_METHOD;
inline constexpr WORD pontiva_com_DISPATCH_PROPERTYGET = DISPATCH_PROPERTYGET;
inline constexpr WORD pontiva_com_DISPATCH_PROPERTYPUT = DISPATCH_PROPERTYPUT;
inline constexpr DISPID pontiva_com_DISPID_UNKNOWN = DISPID_UNKNOWN;
inline constexpr DISPID pontiva_com_DISPID_PROPERTYPUT = DISPID_PROPERTYPUT;
#undef CLSCTX_ALL
#undef DISPATCH_METHOD
#undef DISPATCH_PROPERTYGET
#undef DISPATCH_PROPERTYPUT
#undef DISPID_UNKNOWN
#undef DISPID_PROPERTYPUT
inline constexpr DWORD CLSCTX_ALL = pontiva_com_CLSCTX_ALL;
inline constexpr WORD DISPATCH_METHOD = pontiva_com_DISPATCH_METHOD;
inline constexpr WORD DISPATCH_PROPERTYGET = pontiva_com_DISPATCH_PROPERTYGET;
inline constexpr WORD DISPATCH_PROPERTYPUT = pontiva_com_DISPATCH_PROPERTYPUT;
inline constexpr DISPID DISPID_UNKNOWN = pontiva_com_DISPID_UNKNOWN;
inline constexpr DISPID DISPID_PROPERTYPUT = pontiva_com_DISPID_PROPERTYPUT;

namespace com {

constexpr HRESULT MakeHr(std::uint32_t v) { return static_cast<HRESULT>(v); }
using ::CLASS_E_CLASSNOTAVAILABLE;
using ::CLASS_E_NOAGGREGATION;
using ::CO_E_NOTINITIALIZED;
using ::CO_E_OBJNOTCONNECTED;
using ::CONNECT_E_ADVISELIMIT;
using ::CONNECT_E_CANNOTCONNECT;
using ::CONNECT_E_NOCONNECTION;
using ::DISP_E_BADPARAMCOUNT;
using ::DISP_E_BADVARTYPE;
using ::DISP_E_EXCEPTION;
using ::DISP_E_MEMBERNOTFOUND;
using ::DISP_E_NONAMEDARGS;
using ::DISP_E_PARAMNOTFOUND;
using ::DISP_E_TYPEMISMATCH;
using ::DISP_E_UNKNOWNINTERFACE;
using ::DISP_E_UNKNOWNNAME;
using ::E_ABORT;
using ::E_ACCESSDENIED;
using ::E_FAIL;
using ::E_HANDLE;
using ::E_INVALIDARG;
using ::E_NOINTERFACE;
using ::E_NOTIMPL;
using ::E_OUTOFMEMORY;
using ::E_POINTER;
using ::E_UNEXPECTED;
using ::FAILED;
using ::HRESULT;
using ::REGDB_E_CLASSNOTREG;
using ::RPC_E_CHANGED_MODE;
using ::RPC_E_DISCONNECTED;
using ::RPC_E_SERVER_UNAVAILABLE_HR;
using ::RPC_E_TIMEOUT;
using ::S_FALSE;
using ::S_OK;
using ::SUCCEEDED;
using ::TYPE_E_CANTLOADLIBRARY;
using ::TYPE_E_REGISTRYACCESS;

// ---- GUID ----------------------------------------------------------------------------------
using ::CLSID;
using ::GUID;
using ::IID;
using ::IID_IConnectionPoint;
using ::IID_IConnectionPointContainer;
using ::IID_IDispatch;
using ::IID_IUnknown;
using ::IID_NULL;

// ---- BSTR and VARIANT: the system's (OLECHAR is wchar_t here) ---------------------------------
using ::BSTR;
using ::OLECHAR;
using ::SysAllocString;
using ::SysFreeString;
using ::SysStringLen;
// The system's allocation, behind the same test seam as on Linux.
BSTR SysAllocStringLen(const OLECHAR* text, std::uint32_t len);
void FailNextBstrAllocations(int count);

using ::VARIANT;
using ::VARTYPE;
inline constexpr VARTYPE VT_EMPTY = ::VT_EMPTY;
inline constexpr VARTYPE VT_NULL = ::VT_NULL;
inline constexpr VARTYPE VT_I2 = ::VT_I2;
inline constexpr VARTYPE VT_I4 = ::VT_I4;
inline constexpr VARTYPE VT_BSTR = ::VT_BSTR;
inline constexpr VARTYPE VT_DISPATCH = ::VT_DISPATCH;
inline constexpr VARTYPE VT_ERROR = ::VT_ERROR;
inline constexpr VARTYPE VT_BOOL = ::VT_BOOL;
inline constexpr VARTYPE VT_VARIANT = ::VT_VARIANT;
inline constexpr VARTYPE VT_UNKNOWN = ::VT_UNKNOWN;
inline constexpr VARTYPE VT_UI4 = ::VT_UI4;
inline constexpr VARTYPE VT_BYREF = ::VT_BYREF;
using ::VariantClear;
using ::VariantInit;
inline HRESULT VariantCopy(VARIANT* dest, const VARIANT* source) {
    return ::VariantCopy(dest, const_cast<VARIANT*>(source));
}

// ---- Interfaces ----------------------------------------------------------------------------
using ::CALLCONV;
using ::DISPATCH_METHOD;
using ::DISPATCH_PROPERTYGET;
using ::DISPATCH_PROPERTYPUT;
using ::DISPID;
using ::DISPID_PROPERTYPUT;
using ::DISPID_UNKNOWN;
using ::DISPPARAMS;
using ::DWORD;
using ::EXCEPINFO;
using ::IConnectionPoint;
using ::IConnectionPointContainer;
using ::IDispatch;
using ::IEnumConnectionPoints;
using ::IEnumConnections;
using ::ITypeInfo;
using ::IUnknown;
using ::LCID;
using ::UINT;
using ::ULONG;
using ::WORD;
inline constexpr CALLCONV CC_CDECL = ::CC_CDECL;
inline constexpr CALLCONV CC_STDCALL = ::CC_STDCALL;

// ---- Runtime -------------------------------------------------------------------------------
inline constexpr DWORD COINIT_MULTITHREADED = ::COINIT_MULTITHREADED;
inline constexpr DWORD CLSCTX_INPROC_SERVER = ::CLSCTX_INPROC_SERVER;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = ::CLSCTX_INPROC_HANDLER;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = ::CLSCTX_LOCAL_SERVER;
inline constexpr DWORD CLSCTX_REMOTE_SERVER = ::CLSCTX_REMOTE_SERVER;
using ::CLSCTX_ALL;
inline constexpr DWORD REGCLS_SINGLEUSE = ::REGCLS_SINGLEUSE;
inline constexpr DWORD REGCLS_MULTIPLEUSE = ::REGCLS_MULTIPLEUSE;
using ::CoCreateInstance;
using ::CoInitializeEx;
using ::CoUninitialize;

}  // namespace com
