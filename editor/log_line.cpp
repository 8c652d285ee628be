/*
 * Turns a number, a time and a text into one log line, with a time that cannot be had passed along
 * as nullopt.
 */
#include "editor/log_line.h"

namespace editor {

namespace {

std::optional<std::tm> LocalTime(std::time_t seconds) {
    std::tm local{};
    // std::time reports failure as -1, so that value counts as no time; localtime_r fills the
    // caller's own buffer, so threads can format at once.
    if (seconds == static_cast<std::time_t>(-1) || ::localtime_r(&seconds, &local) == nullptr) return std::nullopt;
    return local;
}

}  // namespace

std::optional<std::tm> LocalTimeNow() { return LocalTime(std::time(nullptr)); }

std::string FormatLogLine(int number, const std::optional<std::tm>& local, std::string_view text) {
    std::string line = "(" + std::to_string(number) + ") ";
    char stamp[64];
    if (local && std::strftime(stamp, sizeof stamp, "%d.%m.%y %H:%M:%S   ", &*local) > 0)
        line += stamp;
    else
        line += "Invalid DateTime";
    line += text;
    return line;
}

std::string FormatLogLine(int number, std::chrono::system_clock::time_point when, std::string_view text) {
    return FormatLogLine(number, LocalTime(std::chrono::system_clock::to_time_t(when)), text);
}

}  // namespace editor
