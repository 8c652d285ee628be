// RegistryStore: where the registration scripts write on Windows: the system's registry itself.
// HKEY_CLASSES_ROOT's keys are written to the machine's part of the classes (the Software\Classes
// key of HKEY_LOCAL_MACHINE), which every process sees; under Wine the per-user part is not
// merged into HKEY_CLASSES_ROOT.
//
// Threads: one at a time.
#pragma once

#include "platform/atl/registrar.h"

namespace win32ui {

class RegistryStore final : public atl::RegistrationStore {
public:
    com::HRESULT CreateKey(const std::string& path) override;
    com::HRESULT SetValue(const std::string& path, const std::string& name, const atl::RegValue& value) override;
    com::HRESULT DeleteValue(const std::string& path, const std::string& name) override;
    com::HRESULT DeleteKey(const std::string& path) override;
    com::HRESULT DeleteTree(const std::string& path) override;
    bool KeyExists(const std::string& path) override;
    bool HasSubKeys(const std::string& path) override;
};

}  // namespace win32ui
