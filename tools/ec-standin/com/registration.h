// The stand-in editor's registration as the COM local server of CLSID_EcDebug (Windows).
//
// Everything goes to the machine's part of the registry (HKEY_LOCAL_MACHINE\Software\Classes):
// Wine does not merge per-user class registration into what CoCreateInstance reads, and on Windows
// the machine's part serves every user (registering there needs an administrator).
#pragma once

#include <string>
#include <vector>

#include "platform/com/com.h"

namespace ecstandin {

// Writes CLSID\{CLSID_EcDebug} (its name, LocalServer32 = `serverCommand`, TypeLib, and the
// stand-in's own `arguments` as the value "Arguments") and registers the type library in
// `typeLibPath`, which gives IEcDebug and _IEcDebugEvents to the type library marshaller. The
// arguments stand beside the command because COM under Wine reads no more than 260 characters of
// it, fewer than a script's and a record's paths with a few options take. S_OK, or the first
// failure; E_INVALIDARG for a server command longer than that.
HRESULT RegisterStandinServer(const std::wstring& serverCommand, const std::vector<std::wstring>& arguments,
                              const std::wstring& typeLibPath);

// The arguments RegisterStandinServer stored; none when nothing is registered.
std::vector<std::wstring> RegisteredArguments();

// The longest server command COM reads whole (without the " -Embedding" it appends).
constexpr std::size_t kMaxServerCommand = 260 - 11;

// Removes what RegisterStandinServer wrote. S_OK also when nothing was registered.
HRESULT UnregisterStandinServer();

// "HKEY_LOCAL_MACHINE\Software\Classes\CLSID\{92709267-...}" and the like, for messages.
std::wstring ClassKeyName();

}  // namespace ecstandin
