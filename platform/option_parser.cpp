/*
 * Translates the option specs into getopt_long's tables, runs it over a private copy of the
 * arguments and turns its return codes into names, values or one error text. The first error ends
 * parsing: the options read so far stay in the result and the operands stay empty.
 */
#include "platform/option_parser.h"

#include <getopt.h>

#include <algorithm>

#include "platform/version.h"

namespace platform {

namespace {

// getopt_long's value for a long option without a short name: above every char.
constexpr int kLongOnly = 0x100;
constexpr int kHelpOption = 'h';
constexpr int kVersionOption = kLongOnly - 1;  // never a short option: 0xFF is not an ASCII letter

}  // namespace

ParsedCommandLine ParseOptions(const std::vector<std::string>& args, std::span<const OptionSpec> specs) {
    ParsedCommandLine parsed;
    // '+': stop at the first operand; ':': report a missing value as ':' rather than '?'.
    std::string shortOptions = "+:h";
    std::vector<option> longOptions;
    for (std::size_t i = 0; i < specs.size(); ++i) {
        const OptionSpec& spec = specs[i];
        // The value getopt_long returns for this option, which specOf maps back. A spec at index 2
        // without a short name gets 0x102.
        const int value = spec.shortName ? spec.shortName : kLongOnly + static_cast<int>(i);
        longOptions.push_back({spec.name, spec.takesValue ? required_argument : no_argument, nullptr, value});
        if (spec.shortName) shortOptions += std::string(1, spec.shortName) + (spec.takesValue ? ":" : "");
    }
    longOptions.push_back({"help", no_argument, nullptr, kHelpOption});
    longOptions.push_back({"version", no_argument, nullptr, kVersionOption});
    longOptions.push_back({nullptr, 0, nullptr, 0});

    const auto specOf = [&](int value) -> const OptionSpec* {
        for (std::size_t i = 0; i < specs.size(); ++i)
            if ((specs[i].shortName ? specs[i].shortName : kLongOnly + static_cast<int>(i)) == value) return &specs[i];
        return nullptr;
    };
    // getopt may permute its vector; it works on copies of the texts.
    std::vector<std::string> texts;
    texts.reserve(args.size() + 1);
    // Stands in for argv[0], which getopt skips, since `args` starts after the program name.
    texts.emplace_back("program");
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(texts.size());

    // Keeps getopt from printing its own messages; the caller gets them in parsed.error.
    opterr = 0;
    optind = 0;  // 0, not 1: glibc starts over completely, forgetting a half-read group of short options
    for (;;) {
        // getopt looks at argv[optind] (it stays there through a group of short options).
        const int at = std::max(optind, 1);
        // Read before the call, because getopt_long moves optind on and the error texts need the
        // argument as it was typed.
        const std::string current = at < argc ? texts[static_cast<std::size_t>(at)] : "";
        const bool isLong = current.rfind("--", 0) == 0;
        const std::string given = isLong ? current.substr(0, current.find('=')) : current;
        const int got = getopt_long(argc, argv.data(), shortOptions.c_str(), longOptions.data(), nullptr);
        if (got == -1) break;
        if (got == ':') {
            parsed.error = (isLong ? given : "-" + std::string(1, static_cast<char>(optopt))) + " needs a value";
            return parsed;
        }
        if (got == '?') {
            // For a long option given an unwanted value glibc leaves that option's value in
            // optopt; for an unknown or ambiguous one it leaves 0, which no spec has.
            const OptionSpec* spec = specOf(optopt);
            if (isLong && current.find('=') != std::string::npos &&
                (spec || optopt == kHelpOption || optopt == kVersionOption)) {
                parsed.error = given + " takes no value";
            } else if (isLong) {
                // getopt_long answers '?' for both unknown and ambiguous names, so the prefix
                // matches are counted again. With "verbose" among the specs, "--ver" also matches
                // "version", which makes two and so ambiguous.
                int matches = 0;
                for (const option& o : longOptions)
                    if (o.name && std::string_view(o.name).rfind(given.substr(2), 0) == 0) ++matches;
                parsed.error = (matches > 1 ? "ambiguous option " : "unknown option ") + given;
            } else {
                parsed.error = "unknown option -" + std::string(1, static_cast<char>(optopt));
            }
            return parsed;
        }
        // Tested before the specs, so a spec with the short name 'h' would never be reported.
        // Parsing goes on after help or version, and a later error is still found.
        if (got == kHelpOption) {
            parsed.help = true;
        } else if (got == kVersionOption) {
            parsed.version = true;
        } else if (const OptionSpec* spec = specOf(got)) {
            // optarg is null for an option without a value, and a std::string cannot be built from
            // null.
            parsed.options.push_back({spec->name, optarg ? optarg : ""});
        }
    }
    // optind now stands at the first operand, past a "--" if there was one.
    for (int i = optind; i < argc; ++i) parsed.operands.push_back(texts[static_cast<std::size_t>(i)]);
    return parsed;
}

std::string VersionText(std::string_view program) { return std::string(program) + " (Pontiva) " + kVersion + "\n"; }

// ParsedCommandLine's error fits here as it is: it carries neither the program name nor a newline.
std::string UsageErrorText(std::string_view program, std::string_view error) {
    const std::string name(program);
    return name + ": " + std::string(error) + "\nTry '" + name + " --help' for more information.\n";
}

}  // namespace platform
