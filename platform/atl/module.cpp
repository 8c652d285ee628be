#include "platform/atl/module.h"

#include <string>

namespace atl {

CComModule::~CComModule() { Term(); }

com::HRESULT CComModule::Init(std::span<const ObjectEntry> classes, void* instance) {
    if (initialised_) return com::E_UNEXPECTED;
    // The copy is shallow: each entry's clsid pointer and script view still refer to the caller's
    // storage, which must outlive their use here.
    classes_.assign(classes.begin(), classes.end());
    instance_ = instance;
    initialised_ = true;
    return com::S_OK;
}

void CComModule::Term() {
    RevokeClassObjects();
    classes_.clear();
    instance_ = nullptr;
    initialised_ = false;
}

com::HRESULT CComModule::RegisterClassObjects(std::uint32_t context, std::uint32_t flags) {
    if (!(context & (com::CLSCTX_LOCAL_SERVER | com::CLSCTX_INPROC_SERVER))) return com::E_INVALIDARG;
    if (flags != com::REGCLS_SINGLEUSE && flags != com::REGCLS_MULTIPLEUSE) return com::E_INVALIDARG;
    for (const ObjectEntry& entry : classes_) {
        // An entry without an id or a factory is skipped, not refused; its script still runs in
        // RegisterServer.
        if (!entry.clsid || !entry.factory) continue;
        com::ClassFactory factory = entry.factory;
        // The module outlives its published factories: Term revokes them before it forgets them.
        published_.push_back(
            com::RegisterClassFactory(*entry.clsid, [this, factory](const com::IID& iid, void** object) {
                // The factory was captured by value, so this call does not read the table. The
                // extra lock covers the factory call alone, not the life of the object it makes.
                Lock();
                com::HRESULT hr = factory(iid, object);
                Unlock();
                return hr;
            }));
    }
    return com::S_OK;
}

com::HRESULT CComModule::RevokeClassObjects() {
    for (std::uint32_t cookie : published_) com::RevokeClassFactory(cookie);
    published_.clear();
    return com::S_OK;
}

long CComModule::Lock() { return ++lockCount_; }
long CComModule::Unlock() { return --lockCount_; }

com::HRESULT CComModule::UpdateRegistryFromScript(std::string_view script, bool reg, RegistrationStore& store,
                                                  const Replacements& replacements) {
    return RunRegistrationScript(script, reg, store, replacements);
}

com::HRESULT CComModule::RegisterServer(bool regTypeLib, RegistrationStore& store) {
    for (const ObjectEntry& entry : classes_) {
        if (entry.registrationScript.empty()) continue;
        com::HRESULT hr = RunRegistrationScript(entry.registrationScript, true, store);
        // Stops with the earlier classes' entries left in the store; UnregisterServer instead goes
        // on through the table and reports its first failure.
        if (com::FAILED(hr)) return hr;
    }
    if (regTypeLib) {
        com::HRESULT hr = RegisterTypeLibrary(true, store);
        if (com::FAILED(hr) && hr != com::TYPE_E_CANTLOADLIBRARY) return hr;
    }
    return com::S_OK;
}

com::HRESULT CComModule::UnregisterServer(bool unregTypeLib, RegistrationStore& store) {
    com::HRESULT first = com::S_OK;
    for (const ObjectEntry& entry : classes_) {
        if (entry.registrationScript.empty()) continue;
        com::HRESULT hr = RunRegistrationScript(entry.registrationScript, false, store);
        if (com::FAILED(hr) && com::SUCCEEDED(first)) first = hr;
    }
    if (unregTypeLib) {
        com::HRESULT hr = RegisterTypeLibrary(false, store);
        if (com::FAILED(hr) && hr != com::TYPE_E_CANTLOADLIBRARY && com::SUCCEEDED(first)) first = hr;
    }
    return first;
}

#if defined(_WIN32)
// The program has no type library among its resources; one in a file beside it, with its name and
// the extension .tlb, is registered (or unregistered) with the system.
com::HRESULT CComModule::RegisterTypeLibrary(bool reg, RegistrationStore&) {
    wchar_t program[MAX_PATH] = {};
    const DWORD n = ::GetModuleFileNameW(nullptr, program, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return com::TYPE_E_CANTLOADLIBRARY;
    std::wstring path(program, n);
    const std::size_t dot = path.find_last_of(L'.');
    if (dot != std::wstring::npos && path.find_last_of(L"\\/") < dot) path.resize(dot);
    path += L".tlb";
    if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return com::TYPE_E_CANTLOADLIBRARY;
    ITypeLib* typeLib = nullptr;
    com::HRESULT hr = ::LoadTypeLibEx(path.c_str(), REGKIND_NONE, &typeLib);
    if (com::FAILED(hr)) return hr;
    if (reg) {
        hr = ::RegisterTypeLib(typeLib, path.data(), nullptr);
    } else {
        TLIBATTR* attributes = nullptr;
        hr = typeLib->GetLibAttr(&attributes);
        if (com::SUCCEEDED(hr)) {
            hr = ::UnRegisterTypeLib(attributes->guid, attributes->wMajorVerNum, attributes->wMinorVerNum,
                                     attributes->lcid, attributes->syskind);
            typeLib->ReleaseTLibAttr(attributes);
        }
    }
    typeLib->Release();
    return hr;
}
#else
com::HRESULT CComModule::RegisterTypeLibrary(bool, RegistrationStore&) { return com::TYPE_E_CANTLOADLIBRARY; }
#endif

}  // namespace atl
