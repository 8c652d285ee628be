// The command line of kestrix-sim:
//   kestrix-sim [--bind ADDR] [--port N] [--packlen N] [--target FILE] [--fault SPEC]...
//               [--ack-every N] [--notify MODE] [--script-halts] [--trace] [--pcap FILE] [-h|--help] [--version]
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/option_parser.h"
#include "sim/kestrix_sim.h"

namespace sim {

// Exit status for a bad command line (BSD EX_USAGE).
inline constexpr int kExitUsage = platform::kExitUsage;

// A --pcap trace stops growing here; datagrams beyond it are counted, not written (a flood would
// otherwise fill the disk).
inline constexpr std::uint64_t kPcapBytes = 64ull << 20;

struct ProgramOptions {
    KestrixSim::Options server;
    bool trace = false;
    std::string pcapFile;  // --pcap: where to record every datagram; empty: nowhere
    bool help = false;
    bool version = false;
};

// What was wrong: the command line itself, or the target file it names (which may list a mistake
// on each of several lines, one per text line).
enum class OptionsError { kUsage, kTargetFile };

// Parses the arguments after the program name. On failure returns nothing and sets *error.
// Loads the target file named by --target. Not thread-safe (getopt).
std::optional<ProgramOptions> ParseProgramOptions(const std::vector<std::string>& arguments, std::string* error,
                                                  OptionsError* kind = nullptr);

// The text --help prints.
std::string UsageText();

}  // namespace sim
