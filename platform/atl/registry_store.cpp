#include "platform/atl/registry_store.h"

#include <string_view>

#include "platform/ascii_case.h"
#include "platform/codepage.h"
#include "platform/com/bstr.h"

namespace atl {
namespace {

struct Location {
    HKEY root = nullptr;
    std::wstring subKey;
};

std::wstring Wide(std::string_view narrow) {
    const std::u16string wide = platform::NarrowToWide(narrow);
    return std::wstring(com::AsOleChars(wide.c_str()), wide.size());
}

// The root and the rest of `path`; a null root for a path that names no root.
Location Locate(const std::string& path) {
    static const struct {
        std::string_view name;
        HKEY key;
    } kRoots[] = {
        {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},     {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},   {"HKEY_USERS", HKEY_USERS},
        {"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
    };
    const std::size_t slash = path.find('\\');
    const std::string_view root = std::string_view(path).substr(0, slash);
    for (const auto& r : kRoots)
        if (platform::EqualsNoCase(root, r.name))
            return {r.key, slash == std::string::npos ? std::wstring() : Wide(path.substr(slash + 1))};
    return {};
}

com::HRESULT FromStatus(LONG status) { return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status); }

bool Missing(LONG status) { return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND; }

}  // namespace

com::HRESULT RegistryStore::CreateKey(const std::string& path) {
    const Location at = Locate(path);
    if (!at.root) return E_INVALIDARG;
    HKEY key = nullptr;
    const LONG status = ::RegCreateKeyExW(at.root, at.subKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (status == ERROR_SUCCESS) ::RegCloseKey(key);
    return FromStatus(status);
}

com::HRESULT RegistryStore::SetValue(const std::string& path, const std::string& name, const RegValue& value) {
    const Location at = Locate(path);
    if (!at.root) return E_INVALIDARG;
    HKEY key = nullptr;
    LONG status = ::RegCreateKeyExW(at.root, at.subKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return FromStatus(status);
    const std::wstring valueName = Wide(name);
    if (const auto* text = std::get_if<std::string>(&value)) {
        const std::wstring data = Wide(*text);
        status = ::RegSetValueExW(key, valueName.empty() ? nullptr : valueName.c_str(), 0, REG_SZ,
                                  reinterpret_cast<const BYTE*>(data.c_str()),
                                  static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    } else {
        const DWORD number = std::get<std::uint32_t>(value);
        status = ::RegSetValueExW(key, valueName.empty() ? nullptr : valueName.c_str(), 0, REG_DWORD,
                                  reinterpret_cast<const BYTE*>(&number), sizeof number);
    }
    ::RegCloseKey(key);
    return FromStatus(status);
}

com::HRESULT RegistryStore::DeleteValue(const std::string& path, const std::string& name) {
    const Location at = Locate(path);
    if (!at.root) return E_INVALIDARG;
    HKEY key = nullptr;
    LONG status = ::RegOpenKeyExW(at.root, at.subKey.c_str(), 0, KEY_SET_VALUE, &key);
    if (Missing(status)) return S_OK;
    if (status != ERROR_SUCCESS) return FromStatus(status);
    const std::wstring valueName = Wide(name);
    status = ::RegDeleteValueW(key, valueName.empty() ? nullptr : valueName.c_str());
    ::RegCloseKey(key);
    return Missing(status) ? S_OK : FromStatus(status);
}

com::HRESULT RegistryStore::DeleteKey(const std::string& path) {
    const Location at = Locate(path);
    if (!at.root || at.subKey.empty()) return E_INVALIDARG;
    if (HasSubKeys(path)) return HRESULT_FROM_WIN32(ERROR_DIR_NOT_EMPTY);
    const LONG status = ::RegDeleteKeyW(at.root, at.subKey.c_str());
    return Missing(status) ? S_OK : FromStatus(status);
}

com::HRESULT RegistryStore::DeleteTree(const std::string& path) {
    const Location at = Locate(path);
    if (!at.root || at.subKey.empty()) return E_INVALIDARG;
    LONG status = ::RegDeleteTreeW(at.root, at.subKey.c_str());
    if (Missing(status)) return S_OK;
    if (status == ERROR_SUCCESS) status = ::RegDeleteKeyW(at.root, at.subKey.c_str());
    return Missing(status) ? S_OK : FromStatus(status);
}

bool RegistryStore::KeyExists(const std::string& path) {
    const Location at = Locate(path);
    if (!at.root) return false;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(at.root, at.subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    ::RegCloseKey(key);
    return true;
}

bool RegistryStore::HasSubKeys(const std::string& path) {
    const Location at = Locate(path);
    if (!at.root) return false;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(at.root, at.subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD subKeys = 0;
    const LONG status = ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr);
    ::RegCloseKey(key);
    return status == ERROR_SUCCESS && subKeys > 0;
}

}  // namespace atl
