#include "tools/ec-standin/standin_options.h"

#include <string_view>

#include "editor/bus/ec_debug_bus_names.h"
#include "tools/ec-standin/script_line.h"

namespace ecstandin {

bool ParseStandinOptions(int argc, const char* const* argv, StandinOptions* options, std::string* error) {
    *options = StandinOptions{};
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&](std::string_view* out) {
            if (i + 1 >= argc) {
                *error = std::string(arg) + " needs a value";
                return false;
            }
            *out = argv[++i];
            return true;
        };
        std::string_view v;
        if (arg == "--help" || arg == "-h") {
            options->help = true;
        } else if (arg == "--stay") {
            options->stay = true;
        } else if (arg == "--exit-after-script") {
            options->stay = false;
        } else if (arg == "--script") {
            if (!value(&v)) return false;
            options->scriptPath = std::string(v);
        } else if (arg == "--hang") {
            if (!value(&v)) return false;
            if (!editor::bus::FindBusMethod(v)) {
                *error = "--hang: no such method: " + std::string(v);
                return false;
            }
            options->hang.insert(std::string(v));
        } else if (arg == "--hr") {
            if (!value(&v)) return false;
            const std::size_t eq = v.find('=');
            std::int32_t hr = 0;
            if (eq == std::string_view::npos || !ParseInt32(v.substr(eq + 1), &hr)) {
                *error = "--hr wants METHOD=HRESULT, got " + std::string(v);
                return false;
            }
            const std::string_view method = v.substr(0, eq);
            if (!editor::bus::FindBusMethod(method)) {
                *error = "--hr: no such method: " + std::string(method);
                return false;
            }
            options->results[std::string(method)] = hr;
        } else {
            *error = "unknown option: " + std::string(arg);
            return false;
        }
    }
    return true;
}

std::string StandinUsage() {
    return "usage: ec-standin [--script FILE] [--stay | --exit-after-script] [--hr METHOD=HRESULT]... "
           "[--hang METHOD]...\n"
           "A stand-in editor: owns io.pontiva.EcDebug on the session bus, prints every call it receives\n"
           "as one line on stdout, and emits the events read from stdin (or FILE) as signals.\n"
           "Lines: EVENT [ARGS...] | wait METHOD [MS] | sleep MS | # comment\n";
}

}  // namespace ecstandin
