#include "app/vevazidezov_module.h"

#include <cstring>
#include <string_view>

#include "app/app_lock.h"
#include "platform/codepage.h"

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
    for (std::size_t i = 0; i < rest.size(); ++i)
        if (std::strchr(marks, rest[i]) != nullptr) return text + i + platform::CharLength(rest, i);
    return nullptr;
}
