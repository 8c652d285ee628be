// CComModule: the module object of a COM server. It holds the server's class table, publishes the
// class objects to the runtime (com::RegisterClassFactory) and revokes them, counts locks on the
// server, and runs registration scripts.
//
// Threads: Init, Term, RegisterClassObjects, RevokeClassObjects and the registration calls run on
// one thread (start-up and shut-down). Lock and Unlock may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/atl/registrar.h"
#include "platform/com/com.h"

namespace atl {

// One class the server publishes: its id and the factory that makes its objects.
struct ObjectEntry {
    const com::CLSID* clsid;
    com::ClassFactory factory;
    // Optional: the class's own registration script (run by RegisterServer/UnregisterServer).
    std::string_view registrationScript = {};
};

class CComModule {
public:
    CComModule() = default;
    virtual ~CComModule();
    CComModule(const CComModule&) = delete;
    CComModule& operator=(const CComModule&) = delete;

    // Takes the class table (copied) and the program's instance handle (kept, not used). S_OK;
    // E_UNEXPECTED when already initialised.
    com::HRESULT Init(std::span<const ObjectEntry> classes, void* instance = nullptr);
    // Revokes what is still registered and forgets the class table. Safe to call twice.
    void Term();
    bool IsInitialised() const { return initialised_; }

    // Publishes a class object for every class of the table. `context` must include
    // CLSCTX_LOCAL_SERVER or CLSCTX_INPROC_SERVER (else E_INVALIDARG); `flags` is a REGCLS_ mode.
    // An empty table succeeds with nothing to do. Objects made by a published factory hold a lock
    // on the module while the factory runs.
    com::HRESULT RegisterClassObjects(std::uint32_t context, std::uint32_t flags);
    // Revokes every published class object; S_OK also when there is nothing to revoke.
    com::HRESULT RevokeClassObjects();

    // Locks on the server (a running server must not end while one is held). Return the new count.
    virtual long Lock();
    virtual long Unlock();
    long GetLockCount() const { return lockCount_.load(); }

    // Runs a registration script (registrar.h) against `store`.
    com::HRESULT UpdateRegistryFromScript(std::string_view script, bool reg, RegistrationStore& store,
                                          const Replacements& replacements = {});
    // Registers (or unregisters) the server's classes through their own scripts, and, when asked,
    // its type library (RegisterTypeLibrary). The first failure is returned; a missing type library
    // is not a failure.
    com::HRESULT RegisterServer(bool regTypeLib, RegistrationStore& store);
    com::HRESULT UnregisterServer(bool unregTypeLib, RegistrationStore& store);

protected:
    // Registers or unregisters the server's type library. The default has none and answers
    // TYPE_E_CANTLOADLIBRARY.
    virtual com::HRESULT RegisterTypeLibrary(bool reg, RegistrationStore& store);

private:
    std::vector<ObjectEntry> classes_;
    std::vector<std::uint32_t> published_;
    void* instance_ = nullptr;
    bool initialised_ = false;
    std::atomic<long> lockCount_{0};
};

}  // namespace atl
