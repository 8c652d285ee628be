// Reading a target description (the text format documented in README.md, "The KESTRIX simulator").
//
//   file NAME module MODULE base ADDRESS [lines N]
//   variable NAME VALUE
//   starts VARIABLE
//   entry FUNCTION
//   state down|stopped|running
//   selection FILE LINE
//   function NAME FILE
//       LINE [STATEMENT {; STATEMENT}]
//
// Statements: set VAR VALUE, add VAR N, min VAR N, max VAR N, call FUNCTION, goto LINE, return.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "sim/target.h"

namespace sim {

// Parses a target description. On failure returns nothing and sets *error to "line N: reason", one
// such text line for each bad line, or to the one reason the file as a whole is refused.
std::optional<TargetSpec> ParseTargetFile(std::string_view text, std::string* error);

// The largest target file read; the built-in one has a few kilobytes.
inline constexpr std::size_t kMaxTargetFileBytes = 1 << 20;

// Reads and parses a target file from disk; *error also covers a file that cannot be read ("cannot
// read PATH: why"), is not a regular file ("PATH: not a regular file": a device, FIFO, socket or
// folder) or is larger than kMaxTargetFileBytes. Each text line of *error starts with "PATH: ",
// except the one of a file that cannot be read. Never blocks on a FIFO.
std::optional<TargetSpec> LoadTargetFile(const std::string& path, std::string* error);

// The built-in target: main.c (module main) calls into motor.c (module motor_c). Its text is the
// one of sim/targets/motor.target.
std::string_view DefaultTargetText();
TargetSpec DefaultTarget();

}  // namespace sim
