#include "platform/option_parser.h"

#include <algorithm>

#include "platform/version.h"

namespace platform {

namespace {

// -h/--help and --version, known to every program beside its own options.
constexpr OptionSpec kHelpSpec{"help", false, 'h'};
constexpr OptionSpec kVersionSpec{"version", false};

// The option a long name (without "--") stands for: the one of that exact name, else the one it
// abbreviates; nullptr with `ambiguous` set when it abbreviates more than one.
const OptionSpec* FindLong(std::string_view name, const std::vector<const OptionSpec*>& all, bool* ambiguous) {
    *ambiguous = false;
    const OptionSpec* found = nullptr;
    int matches = 0;
    for (const OptionSpec* spec : all) {
        const std::string_view candidate(spec->name);
        if (candidate == name) return spec;
        if (candidate.substr(0, name.size()) == name) {
            found = spec;
            ++matches;
        }
    }
    *ambiguous = matches > 1;
    return matches == 1 ? found : nullptr;
}

}  // namespace

ParsedCommandLine ParseOptions(const std::vector<std::string>& args, std::span<const OptionSpec> specs) {
    ParsedCommandLine parsed;
    std::vector<const OptionSpec*> all;
    for (const OptionSpec& spec : specs) all.push_back(&spec);
    all.push_back(&kHelpSpec);
    all.push_back(&kVersionSpec);

    const auto take = [&](const OptionSpec& spec, std::string value) {
        if (&spec == &kHelpSpec) {
            parsed.help = true;
        } else if (&spec == &kVersionSpec) {
            parsed.version = true;
        } else {
            parsed.options.push_back({spec.name, std::move(value)});
        }
    };

    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg.size() < 2 || arg[0] != '-') break;  // the first operand ends the options
        if (arg[1] == '-') {
            const std::size_t equals = arg.find('=');
            const std::string given = arg.substr(0, equals);
            bool ambiguous = false;
            const OptionSpec* spec = FindLong(std::string_view(given).substr(2), all, &ambiguous);
            if (!spec) {
                parsed.error = (ambiguous ? "ambiguous option " : "unknown option ") + given;
                return parsed;
            }
            if (!spec->takesValue) {
                if (equals != std::string::npos) {
                    parsed.error = given + " takes no value";
                    return parsed;
                }
                take(*spec, {});
            } else if (equals != std::string::npos) {
                take(*spec, arg.substr(equals + 1));
            } else if (i + 1 < args.size()) {
                take(*spec, args[++i]);
            } else {
                parsed.error = given + " needs a value";
                return parsed;
            }
            continue;
        }
        // A group of short options: "-ab", "-pVALUE", "-p VALUE".
        for (std::size_t at = 1; at < arg.size(); ++at) {
            const char letter = arg[at];
            const auto found =
                std::find_if(all.begin(), all.end(), [&](const OptionSpec* spec) { return spec->shortName == letter; });
            if (found == all.end()) {
                parsed.error = "unknown option -" + std::string(1, letter);
                return parsed;
            }
            const OptionSpec& spec = **found;
            if (!spec.takesValue) {
                take(spec, {});
                continue;
            }
            if (at + 1 < arg.size()) {
                take(spec, arg.substr(at + 1));
            } else if (i + 1 < args.size()) {
                take(spec, args[++i]);
            } else {
                parsed.error = "-" + std::string(1, letter) + " needs a value";
                return parsed;
            }
            break;
        }
    }
    for (; i < args.size(); ++i) parsed.operands.push_back(args[i]);
    return parsed;
}

std::string VersionText(std::string_view program) { return std::string(program) + " (Pontiva) " + kVersion + "\n"; }

// ParsedCommandLine's error fits here as it is: it carries neither the program name nor a newline.
std::string UsageErrorText(std::string_view program, std::string_view error) {
    const std::string name(program);
    return name + ": " + std::string(error) + "\nTry '" + name + " --help' for more information.\n";
}

}  // namespace platform
