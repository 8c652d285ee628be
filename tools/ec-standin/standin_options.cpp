#include "tools/ec-standin/standin_options.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "editor/bus/ec_debug_bus_names.h"
#include "platform/option_parser.h"
#include "tools/ec-standin/script_line.h"

namespace ecstandin {

bool ParseStandinOptions(int argc, const char* const* argv, StandinOptions* options, std::string* error) {
    static constexpr platform::OptionSpec kSpecs[] = {
        {"script", true},
        {"stay", false},
        {"exit-after-script", false},
        {"hr", true},
        {"hang", true},
#if defined(_WIN32)
        {"record", true},
        {"idle-exit", true},
        {"fire-inside", true},
#endif
    };
    *options = StandinOptions{};
    const platform::ParsedCommandLine line =
        platform::ParseOptions(std::vector<std::string>(argv + std::min(argc, 1), argv + argc), kSpecs);
    if (!line.error.empty()) {
        *error = line.error;
        return false;
    }
    if (!line.operands.empty()) {
        *error = "unexpected argument " + line.operands.front();
        return false;
    }
    options->help = line.help;
    options->version = line.version;
    for (const auto& [name, v] : line.options) {
        if (name == "stay") {
            options->stay = true;
        } else if (name == "exit-after-script") {
            options->stay = false;
        } else if (name == "script") {
            options->scriptPath = v;
        } else if (name == "record") {
            options->recordPath = v;
        } else if (name == "fire-inside") {
            const std::size_t eq = v.find('=');
            ScriptCommand event;
            std::string why;
            if (eq == std::string::npos || !editor::bus::FindBusMethod(v.substr(0, eq)) ||
                !ParseScriptLine(std::string_view(v).substr(eq + 1), &event, &why) ||
                event.kind != ScriptCommand::Kind::Event) {
                *error = "--fire-inside wants METHOD=EVENT [ARGS...], got " + v + (why.empty() ? "" : " (" + why + ")");
                return false;
            }
            options->onCall[v.substr(0, eq)] = event;
        } else if (name == "idle-exit") {
            std::int32_t ms = 0;
            if (!ParseInt32(v, &ms) || ms <= 0) {
                *error = "--idle-exit wants a number of milliseconds above 0, got " + v;
                return false;
            }
            options->idleExitMs = ms;
        } else if (name == "hang") {
            if (!editor::bus::FindBusMethod(v)) {
                *error = "--hang: no such method: " + v;
                return false;
            }
            options->hang.insert(v);
        } else if (name == "hr") {
            const std::size_t eq = v.find('=');
            std::int32_t hr = 0;
            if (eq == std::string::npos || !ParseInt32(std::string_view(v).substr(eq + 1), &hr)) {
                *error = "--hr wants METHOD=HRESULT, got " + v;
                return false;
            }
            const std::string method = v.substr(0, eq);
#if defined(_WIN32)
            // As a COM server it can also refuse subscriptions.
            if (!editor::bus::FindBusMethod(method) && method != "Advise") {
#else
            if (!editor::bus::FindBusMethod(method)) {
#endif
                *error = "--hr: no such method: " + method;
                return false;
            }
            options->results[method] = hr;
        }
    }
    return true;
}

std::string StandinUsage() {
    std::string text =
        "usage: ec-standin [--script FILE] [--stay | --exit-after-script] [--hr METHOD=HRESULT]... "
        "[--hang METHOD]...\n"
        "       ec-standin -h|--help | --version\n"
        "A stand-in editor: owns io.pontiva.EcDebug on the session bus, prints every call it receives\n"
        "as one line on stdout, and emits the events read from stdin (or FILE) as signals.\n"
        "\n"
        "  --script FILE        read the event lines from FILE instead of standard input\n"
        "  --stay               keep serving after the end of the input, until SIGINT or SIGTERM\n"
        "  --exit-after-script  end when the input ends (the default)\n"
        "  --hr METHOD=HRESULT  answer METHOD with HRESULT (e.g. ShowValue=0x80004005) instead of S_OK\n"
        "  --hang METHOD        never answer METHOD (the call is still printed)\n"
#if defined(_WIN32)
        "\n"
        "On Windows it is a COM local server of the editor's class instead of a bus service:\n"
        "  -RegServer           register the class, its server (this program; the options before the\n"
        "                       switch are kept beside it and used when COM starts it) and the type\n"
        "                       library, then end\n"
        "  -UnregServer         remove that registration, then end\n"
        "  -Embedding           started by COM (the switch COM adds)\n"
        "  --record FILE        also append every call's line to FILE (the first line: \"pid N\", and\n"
        "                       \"end: WHY\" as the program ends)\n"
        "  --fire-inside METHOD=EVENT  fire EVENT (a script line) from inside each call of METHOD,\n"
        "                       before answering it\n"
        "  --hr Advise=HRESULT  refuse subscriptions with HRESULT\n"
        "  --idle-exit MS       once the input has ended, end after MS ms without a call even while a\n"
        "                       client holds the object (default 60000)\n"
#endif
        "\n"
        "Lines: EVENT [ARGS...] | wait METHOD [MS] | sleep MS | # comment\n"
        "Arguments: s a text (one word, or in double quotes with C escapes), i a 32-bit number (decimal,\n"
        "or 0x hexadecimal read as the bit pattern: 0x80004005 is E_FAIL).\n"
        "\n"
        "Events (signals of io.pontiva.IEcDebugEvents):\n";
    const auto list = [&text](std::string_view name, std::string_view signature, std::string_view argNames) {
        std::string line = "  " + std::string(name);
        std::size_t start = 0;
        for (const char type : signature) {
            const std::size_t end = std::min(argNames.find(' ', start), argNames.size());
            line += " " + std::string(argNames.substr(start, end - start)) + ":" + type;
            start = end + 1;
        }
        text += line + "\n";
    };
    for (const auto& event : editor::bus::kEcDebugEvents) list(event.name, event.signature, event.argNames);
    text += "\nMethods (of io.pontiva.IEcDebug; each prints one line and answers an HRESULT):\n";
    for (const auto& method : editor::bus::kEcDebugMethods) list(method.name, method.signature, method.argNames);
    text +=
        "\nExit status: 0 when every wait was met, 1 when a wait timed out, 2 when the bus could not be used\n"
        "or FILE not read, 64 for a bad command line.\n";
    return text;
}

}  // namespace ecstandin
