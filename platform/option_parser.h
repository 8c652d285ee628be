// One command-line convention for the small programs, the same on every system: "--name VALUE",
// "--name=VALUE", a short "-x VALUE" where the option has one, unambiguous abbreviations of long
// names, "--" to end the options. Options come first: the first argument that is not an option
// ends them, and it and the rest are operands. Every program also knows -h/--help and --version.
// Keeps no state: any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Exit status for a bad command line (BSD EX_USAGE).
inline constexpr int kExitUsage = 64;

struct OptionSpec {
    const char* name;    // long name without "--"
    bool takesValue;     // "--name VALUE" or "--name=VALUE"
    char shortName = 0;  // "-x" as well, when not 0
};

struct ParsedOption {
    std::string name;  // the long name, also when given short or abbreviated
    std::string value;
};

struct ParsedCommandLine {
    std::vector<ParsedOption> options;  // in the order given; repeats kept
    std::vector<std::string> operands;
    bool help = false;
    bool version = false;
    std::string error;  // e.g. "unknown option --bogus"; empty when the line is well-formed
};

// Parses the arguments after the program name against `specs`.
ParsedCommandLine ParseOptions(const std::vector<std::string>& args, std::span<const OptionSpec> specs);

// "PROGRAM (Pontiva) VERSION\n", what --version prints.
std::string VersionText(std::string_view program);

// "PROGRAM: ERROR\nTry 'PROGRAM --help' for more information.\n", what a bad command line prints.
std::string UsageErrorText(std::string_view program, std::string_view error);

}  // namespace platform
