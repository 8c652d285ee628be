// The command line of kestrix-sim:
//   kestrix-sim [--bind ADDR] [--port N] [--packlen N] [--target FILE] [--fault SPEC]...
//               [--ack-every N] [--notify MODE] [--trace] [--pcap FILE] [--help]
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/kestrix_sim.h"

namespace sim {

// Exit status for a bad command line (BSD EX_USAGE).
inline constexpr int kExitUsage = 64;

struct ProgramOptions {
    KestrixSim::Options server;
    bool trace = false;
    std::string pcapFile;  // --pcap: where to record every datagram; empty: nowhere
    bool help = false;
};

// Parses the arguments after the program name. On failure returns nothing and sets *error.
// Loads the target file named by --target.
std::optional<ProgramOptions> ParseProgramOptions(const std::vector<std::string>& arguments, std::string* error);

// The text --help prints and a bad command line shows after its error.
std::string UsageText();

}  // namespace sim
