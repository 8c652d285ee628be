// pontiva --help and --version: answered before Qt or the window starts, so that they work without
// a display. Every other argument is the program's command line as before.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

// When an argument after the program name is exactly "--help", "-h" or "--version", writes the
// usage or the version to `out` and returns the exit status (0); otherwise returns nothing.
std::optional<int> AnswerHelpOrVersion(const std::vector<std::string>& args, std::ostream& out);

// The text --help prints.
std::string PontivaUsage();
