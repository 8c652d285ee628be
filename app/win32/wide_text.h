// Texts between the program and the system's wide calls: the program's own narrow texts (log
// lines, file names) are in the ANSI code page (platform/codepage.h); the resources' texts are
// UTF-8 in the source; the test protocol speaks UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace win32ui {

std::wstring FromNarrow(std::string_view narrow);
std::string ToNarrow(std::wstring_view wide);
std::wstring FromUtf8(std::string_view utf8);
std::string ToUtf8(std::wstring_view wide);

}  // namespace win32ui
