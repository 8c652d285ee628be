// The program's registration on Windows (-RegServer/-UnregServer as the last thing on the command
// line): script 102 through the module into the system's registry (the two AppID keys under
// HKEY_CLASSES_ROOT), then the module's server (its type library, when one stands beside the
// program). Shows nothing; the caller ends the process afterwards.
#pragma once

#include "app/vevazidezov_module.h"

// Registers (`reg`) or unregisters. True when the script and the server step both went through;
// the results matter only for the exit status.
bool UpdateRegistryRegistration(CVevazIdezovModule& module, bool reg);
