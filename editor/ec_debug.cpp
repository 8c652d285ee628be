#include "editor/ec_debug.h"

#if !defined(_WIN32)  // on Windows the identifiers come from widl

namespace editor {

// Constant-initialised, so other translation units may use them in their static initialisers.
constinit const com::CLSID CLSID_EcDebug = com::GuidFromString("{92709267-D876-4A0C-B4ED-70012FD169DE}");
constinit const com::IID IID_IEcDebug = com::GuidFromString("{0D465B6A-5F05-468D-9FA7-EA05E4586D41}");
constinit const com::IID DIID__IEcDebugEvents = com::GuidFromString("{A6AEB0C6-64FA-49A7-9907-6D0F8E39553D}");

}  // namespace editor
#endif
