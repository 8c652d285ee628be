#include "app/win32/registry_store.h"

#include "app/win32/wide_text.h"
#include "platform/framework/win32/windows_api.h"

namespace win32ui {

namespace {

struct KeyPath {
    HKEY root = nullptr;
    std::wstring subKey;
};

// The root and the rest of a store path; HKEY_CLASSES_ROOT goes to the machine's classes.
KeyPath Split(const std::string& path) {
    const std::size_t cut = path.find('\\');
    const std::string root = path.substr(0, cut);
    const std::wstring rest = cut == std::string::npos ? std::wstring() : FromUtf8(path.substr(cut + 1));
    if (root == "HKEY_CLASSES_ROOT")
        return {HKEY_LOCAL_MACHINE, rest.empty() ? std::wstring(L"Software\\Classes") : L"Software\\Classes\\" + rest};
    if (root == "HKEY_CURRENT_USER") return {HKEY_CURRENT_USER, rest};
    if (root == "HKEY_LOCAL_MACHINE") return {HKEY_LOCAL_MACHINE, rest};
    if (root == "HKEY_USERS") return {HKEY_USERS, rest};
    if (root == "HKEY_CURRENT_CONFIG") return {HKEY_CURRENT_CONFIG, rest};
    return {};
}

com::HRESULT FromStatus(LSTATUS status) {
    if (status == ERROR_SUCCESS) return 0;
    return static_cast<com::HRESULT>(0x80070000u | (static_cast<unsigned>(status) & 0xFFFFu));
}

// The results, spelled out: the system's header makes macros of their names.
constexpr com::HRESULT kOk = 0;
constexpr com::HRESULT kInvalidArg = static_cast<com::HRESULT>(0x80070057u);

bool Missing(LSTATUS status) { return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND; }

}  // namespace

com::HRESULT RegistryStore::CreateKey(const std::string& path) {
    const KeyPath key = Split(path);
    if (key.root == nullptr) return kInvalidArg;
    HKEY made = nullptr;
    const LSTATUS status =
        ::RegCreateKeyExW(key.root, key.subKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &made, nullptr);
    if (made != nullptr) ::RegCloseKey(made);
    return FromStatus(status);
}

com::HRESULT RegistryStore::SetValue(const std::string& path, const std::string& name, const atl::RegValue& value) {
    const KeyPath key = Split(path);
    if (key.root == nullptr) return kInvalidArg;
    const std::wstring valueName = FromUtf8(name);
    if (const auto* text = std::get_if<std::string>(&value)) {
        const std::wstring data = FromUtf8(*text);
        return FromStatus(::RegSetKeyValueW(key.root, key.subKey.c_str(),
                                            valueName.empty() ? nullptr : valueName.c_str(), REG_SZ, data.c_str(),
                                            static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))));
    }
    const DWORD number = std::get<std::uint32_t>(value);
    return FromStatus(::RegSetKeyValueW(key.root, key.subKey.c_str(), valueName.empty() ? nullptr : valueName.c_str(),
                                        REG_DWORD, &number, sizeof number));
}

com::HRESULT RegistryStore::DeleteValue(const std::string& path, const std::string& name) {
    const KeyPath key = Split(path);
    if (key.root == nullptr) return kInvalidArg;
    const std::wstring valueName = FromUtf8(name);
    const LSTATUS status =
        ::RegDeleteKeyValueW(key.root, key.subKey.c_str(), valueName.empty() ? nullptr : valueName.c_str());
    return Missing(status) ? kOk : FromStatus(status);
}

com::HRESULT RegistryStore::DeleteKey(const std::string& path) {
    const KeyPath key = Split(path);
    if (key.root == nullptr) return kInvalidArg;
    const LSTATUS status = ::RegDeleteKeyW(key.root, key.subKey.c_str());
    return Missing(status) ? kOk : FromStatus(status);
}

com::HRESULT RegistryStore::DeleteTree(const std::string& path) {
    const KeyPath key = Split(path);
    if (key.root == nullptr) return kInvalidArg;
    LSTATUS status = ::RegDeleteTreeW(key.root, key.subKey.c_str());
    if (Missing(status)) return kOk;
    if (status == ERROR_SUCCESS) status = ::RegDeleteKeyW(key.root, key.subKey.c_str());
    return Missing(status) ? kOk : FromStatus(status);
}

bool RegistryStore::KeyExists(const std::string& path) {
    const KeyPath key = Split(path);
    HKEY opened = nullptr;
    if (key.root == nullptr || ::RegOpenKeyExW(key.root, key.subKey.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return false;
    ::RegCloseKey(opened);
    return true;
}

bool RegistryStore::HasSubKeys(const std::string& path) {
    const KeyPath key = Split(path);
    HKEY opened = nullptr;
    if (key.root == nullptr || ::RegOpenKeyExW(key.root, key.subKey.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return false;
    DWORD subKeys = 0;
    ::RegQueryInfoKeyW(opened, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr);
    ::RegCloseKey(opened);
    return subKeys > 0;
}

}  // namespace win32ui
