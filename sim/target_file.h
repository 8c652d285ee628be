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

#include <optional>
#include <string>
#include <string_view>

#include "sim/target.h"

namespace sim {

// Parses a target description. On failure returns nothing and sets *error to "line N: reason", one
// such text line for each bad line, or to the one reason the file as a whole is refused.
std::optional<TargetSpec> ParseTargetFile(std::string_view text, std::string* error);

// Reads and parses a target file from disk; *error also covers a file that cannot be read ("cannot
// read PATH: why"). Each text line of *error starts with "PATH: ".
std::optional<TargetSpec> LoadTargetFile(const std::string& path, std::string* error);

// The built-in target: main.c (module main) calls into motor.c (module motor_c). Its text is the
// one of sim/targets/motor.target.
std::string_view DefaultTargetText();
TargetSpec DefaultTarget();

}  // namespace sim
