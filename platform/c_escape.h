// C-style escaping of a text for one-line output: \" \\ \n \r \t, and three-digit octal escapes for
// the other control bytes; every other byte (UTF-8 included) unchanged.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::string CEscape(std::string_view text);

}  // namespace platform
