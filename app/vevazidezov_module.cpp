/*
 * Ties the module's locks to the application lock and looks for a registration switch at the end
 * of the command line.
 */
#include "app/vevazidezov_module.h"

#include <strings.h>

#include <cstring>
#include <string_view>

#include "platform/codepage.h"
#include "platform/framework/app_lock.h"

CVevazIdezovModule theModule;

long CVevazIdezovModule::Lock() {
    AfxOleLockApp();
    return 1;
}

long CVevazIdezovModule::Unlock() {
    AfxOleUnlockApp();
    return 0;
}

const char* CVevazIdezovModule::NextSwitch(const char* text, const char* marks) {
    if (text == nullptr || marks == nullptr) return nullptr;
    const std::string_view rest(text);
    // The view ends before the terminating zero, which strchr would otherwise find in any set of
    // marks.
    for (std::size_t i = 0; i < rest.size(); ++i)
        if (std::strchr(marks, rest[i]) != nullptr) return text + i + platform::CharLength(rest, i);
    return nullptr;
}

CVevazIdezovModule::RegistrationSwitch CVevazIdezovModule::FindRegistrationSwitch(const char* line) {
    // Each comparison runs to the end of the line, so only the last thing on it counts.
    for (const char* at = NextSwitch(line, "-/"); at != nullptr; at = NextSwitch(at, "-/")) {
        if (::strcasecmp(at, "UnregServer") == 0) return RegistrationSwitch::Unregister;
        if (::strcasecmp(at, "RegServer") == 0) return RegistrationSwitch::Register;
    }
    return RegistrationSwitch::None;
}
