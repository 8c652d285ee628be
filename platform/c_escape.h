// C-style escaping of a text for one-line output: \" \\ \n \r \t, and three-digit octal escapes for
// the other control bytes; every other byte (UTF-8 included) unchanged.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::string CEscape(std::string_view text);

// Only the control bytes escaped (\n, \r, \t, \ooo), everything else as it is: a text from
// outside shown inside a line of the program's own (a log line) cannot break or forge that line,
// and a path with backslashes still reads as the path.
std::string EscapeControlBytes(std::string_view text);

}  // namespace platform
