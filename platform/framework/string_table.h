// The program's string table as the framework reads it: the text of string `id`, or empty when
// there is none. The program hands its own table to the framework (CWinApp).
#pragma once

#include <string_view>

using StringTable = std::string_view (*)(unsigned id);
