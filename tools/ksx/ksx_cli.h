// The ksx command line: parses "ksx [--node HOST] [--port PORT] [--packlen N] CALL [ARG]..." and runs
// the calls in order over one link to KESTRIX, one output line per call.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/option_parser.h"

namespace ksx_cli {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitCallFailed = 1;  // some call had a negative result
inline constexpr int kExitNoLink = 2;      // KsxInit failed
inline constexpr int kExitUsage = platform::kExitUsage;

struct Call {
    std::string name;          // "state", "pc", "attach", ...
    std::string text;          // cmd TEXT, symbol NAME
    std::uint32_t number = 0;  // attach DEVICE, step MODE, source ADDRESS
};

struct Options {
    std::string node = "localhost";
    std::uint16_t port = 20000;
    int packetLength = 1024;
    std::vector<Call> calls;
};

struct Parsed {
    std::optional<Options> options;  // nothing: bad usage, see error
    std::string error;
    bool help = false;     // -h/--help: print the usage and succeed
    bool version = false;  // --version: print the version and succeed
};

// Parses the arguments after the program name. Options come before the first call. Not
// thread-safe (getopt).
Parsed Parse(const std::vector<std::string>& args);
// A decimal or 0x-hexadecimal number not above `max`.
std::optional<std::uint32_t> ParseNumber(std::string_view text, std::uint32_t max);
// A text for output: quotes, backslashes and control bytes as C escapes.
std::string Escape(std::string_view text);
std::string Usage();

// Sets up the link, runs every call on it, closes it; writes one line per call to `out` and
// failures of the link to `err`. Returns the exit status. Blocks for as long as the calls take.
int Run(const Options& options, std::ostream& out, std::ostream& err);
// Runs one call and returns its output line (without the line break); *result gets its result.
std::string RunCall(const Call& call, int* result);

}  // namespace ksx_cli
