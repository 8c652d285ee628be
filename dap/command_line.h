// The command line of pontiva-dap:
//   pontiva-dap [--stdio | --port N] [--trace FILE] [-h|--help] [--version]
// Read by the shared parser (platform/option_parser.h), so it follows the convention of the other
// programs: "--port N" or "--port=N", abbreviations, "--" ends the options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/option_parser.h"

namespace dap {

// Exit status for a bad command line (BSD EX_USAGE).
inline constexpr int kExitUsage = platform::kExitUsage;

inline constexpr char kProgram[] = "pontiva-dap";
// The trace file for clients that start the adapter themselves (--trace wins).
inline constexpr char kTraceVariable[] = "PONTIVA_DAP_TRACE";

struct CommandLine {
    std::optional<std::uint16_t> port;  // serve TCP on 127.0.0.1:port (0: a free one); else stdio
    bool stdio = false;                 // --stdio: the default, said explicitly
    std::optional<std::string> trace;   // --trace FILE
    bool help = false;
    bool version = false;
};

// Parses the arguments after the program name; nothing, with *error set, for a bad command line.
// Not thread-safe (getopt): call it at start-up.
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& arguments, std::string* error);

// The text --help prints.
std::string UsageText();

}  // namespace dap
