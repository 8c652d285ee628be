// Registration scripts: the registrar's script format, and the store that a script writes to.
//
// A script names a root key and nested keys in braces:
//     HKCR
//     {
//         NoRemove AppID
//         {
//             '{2079744D-1056-4593-899D-78167D3F0319}' = s 'VevazIdezov'
//             'VevazIdezov.EXE'
//             {
//                 val AppID = s '{2079744D-1056-4593-899D-78167D3F0319}'
//             }
//         }
//     }
// A key name is a word or a quoted text ('' stands for one quote). "= s 'text'" or "= d 'number'"
// sets the key's default value; "val Name = ..." a named value. Key modifiers: NoRemove (kept on
// unregistration), ForceRemove (deleted with its subtree before registration and on
// unregistration), Delete (deleted on registration). %NAME% is replaced from the replacement
// table ("%%" gives one percent sign). Roots: HKCR, HKCU, HKLM, HKU, HKCC and their HKEY_ names.
//
// Registration creates every key and writes its values. Unregistration deletes, depth first, the
// named values and then every key that is not NoRemove and has no subkeys left; ForceRemove keys go
// with their subtrees. A script is parsed whole before anything is written: a malformed script
// writes nothing.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/com/com.h"

namespace atl {

// A value in the store: a text (s) or a 32-bit number (d).
using RegValue = std::variant<std::string, std::uint32_t>;

// Where registration scripts write. Paths are keys joined with '\', starting with the canonical
// root name ("HKEY_CLASSES_ROOT\AppID\VevazIdezov.EXE"); the default value has the empty name.
// Implementations decide where the keys live (the application keeps them with its profile).
// Deleting a key or value that does not exist succeeds.
class RegistrationStore {
public:
    virtual ~RegistrationStore() = default;
    virtual com::HRESULT CreateKey(const std::string& path) = 0;  // and its missing parents
    virtual com::HRESULT SetValue(const std::string& path, const std::string& name, const RegValue& value) = 0;
    virtual com::HRESULT DeleteValue(const std::string& path, const std::string& name) = 0;
    // Deletes a key with its values; fails when it still has subkeys.
    virtual com::HRESULT DeleteKey(const std::string& path) = 0;
    virtual com::HRESULT DeleteTree(const std::string& path) = 0;  // the key and everything below
    virtual bool KeyExists(const std::string& path) = 0;
    virtual bool HasSubKeys(const std::string& path) = 0;
};

using Replacements = std::map<std::string, std::string>;

// Runs `script` against `store`: registers when `reg` is true, else unregisters. Results: S_OK;
// DISP_E_EXCEPTION for a malformed script or an unknown %NAME% (nothing written); otherwise the
// first failing store call's result (registration stops there; unregistration goes on and
// reports the first failure). Missing keys and values on unregistration are not failures.
com::HRESULT RunRegistrationScript(std::string_view script, bool reg, RegistrationStore& store,
                                   const Replacements& replacements = {});

}  // namespace atl
