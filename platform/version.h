// The version every program prints (--version): the one of project(Pontiva VERSION ...) in the top
// CMakeLists.txt, filled into version.cpp.in at configure time.
#pragma once

namespace platform {

extern const char kVersion[];

}  // namespace platform
