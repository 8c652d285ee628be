#include "tools/ec-standin/com/registration.h"

#include "editor/ec_debug.h"

namespace ecstandin {
namespace {

constexpr const wchar_t* kClasses = L"Software\\Classes";

std::wstring GuidText(const GUID& guid) {
    wchar_t text[40] = {};
    ::StringFromGUID2(guid, text, 40);
    return text;
}

std::wstring ClassKey() { return std::wstring(kClasses) + L"\\CLSID\\" + GuidText(editor::CLSID_EcDebug); }

constexpr const wchar_t* kArgumentsValue = L"Arguments";

HRESULT SetDefault(const std::wstring& key, const std::wstring& value) {
    HKEY handle = nullptr;
    LONG status =
        ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr);
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
    status = ::RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(handle);
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
}

HRESULT SetArguments(const std::vector<std::wstring>& arguments) {
    std::wstring list;  // REG_MULTI_SZ: each argument ends with a null, the list with one more
    for (const std::wstring& argument : arguments) list += argument + L'\0';
    list += L'\0';
    HKEY handle = nullptr;
    LONG status =
        ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, ClassKey().c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr);
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
    status = ::RegSetValueExW(handle, kArgumentsValue, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list.data()),
                              static_cast<DWORD>(list.size() * sizeof(wchar_t)));
    ::RegCloseKey(handle);
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
}

}  // namespace

std::wstring ClassKeyName() { return L"HKEY_LOCAL_MACHINE\\" + ClassKey(); }

std::vector<std::wstring> RegisteredArguments() {
    std::vector<std::wstring> arguments;
    DWORD type = 0, size = 0;
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, ClassKey().c_str(), kArgumentsValue, RRF_RT_REG_MULTI_SZ, &type, nullptr,
                       &size) != ERROR_SUCCESS)
        return arguments;
    std::wstring list(size / sizeof(wchar_t) + 1, L'\0');
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, ClassKey().c_str(), kArgumentsValue, RRF_RT_REG_MULTI_SZ, &type, list.data(),
                       &size) != ERROR_SUCCESS)
        return arguments;
    list.resize(size / sizeof(wchar_t));
    for (std::size_t start = 0; start < list.size() && list[start] != L'\0';) {
        const std::size_t end = list.find(L'\0', start);
        arguments.push_back(list.substr(start, end - start));
        if (end == std::wstring::npos) break;
        start = end + 1;
    }
    return arguments;
}

HRESULT RegisterStandinServer(const std::wstring& serverCommand, const std::vector<std::wstring>& arguments,
                              const std::wstring& typeLibPath) {
    if (serverCommand.size() > kMaxServerCommand) return E_INVALIDARG;
    HRESULT hr = SetDefault(ClassKey(), L"Stand-in editor debug server");
    if (SUCCEEDED(hr)) hr = SetDefault(ClassKey() + L"\\LocalServer32", serverCommand);
    if (SUCCEEDED(hr)) hr = SetArguments(arguments);
    if (SUCCEEDED(hr)) hr = SetDefault(ClassKey() + L"\\TypeLib", GuidText(LIBID_EcDebugLib));
    if (FAILED(hr)) return hr;
    ITypeLib* typeLib = nullptr;
    hr = ::LoadTypeLibEx(typeLibPath.c_str(), REGKIND_NONE, &typeLib);
    if (FAILED(hr)) return hr;
    hr = ::RegisterTypeLib(typeLib, const_cast<OLECHAR*>(typeLibPath.c_str()), nullptr);
    typeLib->Release();
    return hr;
}

HRESULT UnregisterStandinServer() {
    // The type library's own keys (TypeLib\{LIBID}, and Interface\{IID} of both interfaces), when
    // it is registered at all.
    HRESULT typeLib = S_OK;
    HKEY key = nullptr;
    const std::wstring typeLibKey = std::wstring(kClasses) + L"\\TypeLib\\" + GuidText(LIBID_EcDebugLib);
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, typeLibKey.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        ::RegCloseKey(key);
        typeLib = ::UnRegisterTypeLib(LIBID_EcDebugLib, 1, 0, LOCALE_NEUTRAL, SYS_WIN64);
    }
    const LONG status = ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, ClassKey().c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return HRESULT_FROM_WIN32(status);
    return typeLib;
}

}  // namespace ecstandin
