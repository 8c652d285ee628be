// CVevazIdezovModule: the program's COM module. Its class table is empty (the server publishes no
// classes of its own); its locks are the framework's application lock.
#pragma once

#include "platform/atl/module.h"

class CVevazIdezovModule : public atl::CComModule {
public:
    // Takes the framework's application lock; returns 1.
    long Lock() override;
    // Releases it; returns 0.
    long Unlock() override;

    // The position just after the next character of `text` that is one of `marks`, or null when
    // there is none. Walks byte by byte; the step past the mark is a whole character.
    static const char* NextSwitch(const char* text, const char* marks);

    // Which registration switch the whole process command line `line` ends with: "RegServer" or
    // "UnregServer" (any case) right after a "-" or "/", with nothing behind it.
    enum class RegistrationSwitch { None, Register, Unregister };
    static RegistrationSwitch FindRegistrationSwitch(const char* line);
};

// The one module object of the process.
extern CVevazIdezovModule theModule;
