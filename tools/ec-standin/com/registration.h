// The stand-in editor's registration as the COM local server of CLSID_EcDebug (Windows).
//
// Everything goes to the machine's part of the registry (HKEY_LOCAL_MACHINE\Software\Classes):
// Wine does not merge per-user class registration into what CoCreateInstance reads, and on Windows
// the machine's part serves every user (registering there needs an administrator).
#pragma once

#include <string>

#include "platform/com/com.h"

namespace ecstandin {

// Writes CLSID\{CLSID_EcDebug} (its name, LocalServer32 = `serverCommand`, TypeLib) and registers
// the type library in `typeLibPath`, which gives IEcDebug and _IEcDebugEvents to the type library
// marshaller. S_OK, or the first failure.
HRESULT RegisterStandinServer(const std::wstring& serverCommand, const std::wstring& typeLibPath);

// Removes what RegisterStandinServer wrote. S_OK also when nothing was registered.
HRESULT UnregisterStandinServer();

// "HKEY_LOCAL_MACHINE\Software\Classes\CLSID\{92709267-...}" and the like, for messages.
std::wstring ClassKeyName();

}  // namespace ecstandin
