// The stand-in editor's script language, one command per line, and the text form in which the
// stand-in prints the calls it receives. Free of Qt, so it can be fuzzed on its own.
//
//   AddBreakpoint motor.c 42          an event, with its arguments (see ec_debug_bus_names.h)
//   Init ""                           texts with blanks or empty ones in double quotes,
//   GetValue "motör \"x\"\n"          with C escapes (\" \\ \n \t \ooo \xHH \uXXXX ...)
//   wait ShowStopLocation [MS]        wait for a call of that method (default 10000 ms)
//   sleep 200                         pause for that many milliseconds
//   # comment                         ignored, as are blank lines
//
// Numbers are 32-bit: decimal with an optional sign, or hexadecimal 0x0 to 0xFFFFFFFF (read as
// the bit pattern, so 0x80004005 is E_FAIL). Texts must be UTF-8 without NUL (the bus carries
// nothing else).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ecstandin {

using ScriptValue = std::variant<std::string, std::int32_t>;

inline constexpr int kDefaultWaitMs = 10000;
inline constexpr int kMaxMilliseconds = 3600 * 1000;

struct ScriptCommand {
    enum class Kind { Nothing, Event, Wait, Sleep };
    Kind kind = Kind::Nothing;
    std::string name;               // the event (Event) or the method waited for (Wait)
    std::vector<ScriptValue> args;  // the event's arguments, typed by its signature
    int milliseconds = 0;           // Sleep: the pause; Wait: the longest wait
    friend bool operator==(const ScriptCommand&, const ScriptCommand&) = default;
};

// Parses one line (a trailing "\r" is ignored). On success fills `command` (Kind::Nothing for a
// blank or comment line) and returns true; otherwise sets `error` to a one-line reason.
bool ParseScriptLine(std::string_view line, ScriptCommand* command, std::string* error);

// A 32-bit number as the script writes it; false when it is not one.
bool ParseInt32(std::string_view text, std::int32_t* value);

// `text` in double quotes, with \" \\ \n \r \t and three-digit octal escapes for the other
// control characters; all other bytes unchanged.
std::string QuoteText(std::string_view text);

// "Name arg arg": texts quoted, numbers in decimal. The form the stand-in prints calls in; an
// event's formatted line parses back to the same event.
std::string FormatCall(std::string_view name, const std::vector<ScriptValue>& args);

}  // namespace ecstandin
