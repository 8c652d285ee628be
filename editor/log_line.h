// The log's line format, one for every log sink: the line's number as "(%d) ", the local time as
// "%d.%m.%y %H:%M:%S   " (or "Invalid DateTime" when the time cannot be formed), then the text
// unchanged.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace editor {

// The local time now; nullopt when the clock or the conversion fails.
std::optional<std::tm> LocalTimeNow();

// One line from its number, its local time (nullopt: "Invalid DateTime") and its text.
std::string FormatLogLine(int number, const std::optional<std::tm>& local, std::string_view text);
// The same with the local time of `when`.
std::string FormatLogLine(int number, std::chrono::system_clock::time_point when, std::string_view text);

}  // namespace editor
