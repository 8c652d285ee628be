// Fixed room for texts the controller takes from KESTRIX or builds for it, and the one way such a
// text is fitted into its room.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace debugger {

// Room in bytes, terminator not counted.
inline constexpr std::size_t kSourceFileRoom = 127;      // source file of a stop location or selection
inline constexpr std::size_t kCommandMessageRoom = 127;  // message after a breakpoint command
inline constexpr std::size_t kValueRoom = 255;           // message holding a variable's value
inline constexpr std::size_t kSymbolRoom = 127;          // symbol text of the module check
inline constexpr std::size_t kWatchCommandRoom = 255;    // watch command line
inline constexpr std::size_t kLinkErrorShown = 40;       // link error text shown in the open prompt

// Replaces byte sequences that are invalid in the narrow charset, then cuts the text to at most
// `room` bytes without splitting a character.
std::string FitReceivedText(std::string_view text, std::size_t room);

// A text from outside (a file, variable or script name, a text from KESTRIX) as a log line shows
// it: control characters escaped, so that it cannot break or forge the line.
std::string Shown(std::string_view text);

// Why a command line did not lead to an answer, for the log, from the result of its KsxCommand
// (negative) or KsxReadMessage.
std::string WhyNoAnswer(int result, std::string_view commandLine);

}  // namespace debugger
