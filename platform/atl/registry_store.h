// RegistryStore: where registration scripts write on Windows, the system's registry itself.
// Paths start with the root's full name ("HKEY_CLASSES_ROOT\AppID\VevazIdezov.EXE"); texts are
// converted from the ANSI code page. Keys under HKEY_CLASSES_ROOT land where the system puts them:
// new keys in the machine's part (HKEY_LOCAL_MACHINE\Software\Classes), which needs an
// administrator on Windows; under Wine that is also the part CoCreateInstance reads.
#pragma once

#include <string>

#include "platform/atl/registrar.h"

namespace atl {

class RegistryStore final : public RegistrationStore {
public:
    com::HRESULT CreateKey(const std::string& path) override;
    com::HRESULT SetValue(const std::string& path, const std::string& name, const RegValue& value) override;
    com::HRESULT DeleteValue(const std::string& path, const std::string& name) override;
    com::HRESULT DeleteKey(const std::string& path) override;
    com::HRESULT DeleteTree(const std::string& path) override;
    bool KeyExists(const std::string& path) override;
    bool HasSubKeys(const std::string& path) override;
};

}  // namespace atl
