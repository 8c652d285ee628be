#include "app/win32/registration.h"

#include "app/resources.h"
#include "platform/atl/registry_store.h"

bool UpdateRegistryRegistration(CVevazIdezovModule& module, bool reg) {
    atl::RegistryStore store;
    const com::HRESULT script = module.UpdateRegistryFromScript(res::RegistrationScript(), reg, store);
    const com::HRESULT server = reg ? module.RegisterServer(true, store) : module.UnregisterServer(true, store);
    return com::SUCCEEDED(script) && com::SUCCEEDED(server);
}
