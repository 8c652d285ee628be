// The framework's integer boolean, kept where the program's interfaces use it.
#pragma once

using BOOL = int;
inline constexpr BOOL FALSE = 0;
inline constexpr BOOL TRUE = 1;
