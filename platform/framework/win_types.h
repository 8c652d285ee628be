// The framework's integer boolean, kept where the program's interfaces use it. On Windows it is
// the system's own.
#pragma once

#ifdef _WIN32
#include <minwindef.h>
#else
using BOOL = int;
inline constexpr BOOL FALSE = 0;
inline constexpr BOOL TRUE = 1;
#endif
