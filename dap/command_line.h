// The command line of pontiva-dap:
//   pontiva-dap [--stdio | --port N] [--help] [--version]
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dap {

// Exit status for a bad command line (BSD EX_USAGE).
inline constexpr int kExitUsage = 64;

struct CommandLine {
    std::optional<std::uint16_t> port;  // serve TCP on 127.0.0.1:port (0: a free one); else stdio
    bool stdio = false;                 // --stdio: the default, said explicitly
    bool help = false;
    bool version = false;
};

// Parses the arguments after the program name; nothing, with *error set, for a bad command line.
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& arguments, std::string* error);

// The text --help prints and a bad command line shows after its error.
std::string UsageText();
std::string VersionText();

}  // namespace dap
