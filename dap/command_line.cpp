#include "dap/command_line.h"

#include "platform/version.h"

namespace dap {

namespace {

std::optional<std::uint16_t> ReadPort(const std::string& text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& arguments, std::string* error) {
    CommandLine line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "--help" || a == "-h") {
            line.help = true;
        } else if (a == "--stdio") {
            line.stdio = true;
        } else if (a == "--version") {
            line.version = true;
        } else if (a == "--port" || a.rfind("--port=", 0) == 0) {
            std::string value;
            if (a == "--port") {
                if (i + 1 >= arguments.size()) {
                    *error = "--port needs a port number";
                    return std::nullopt;
                }
                value = arguments[++i];
            } else {
                value = a.substr(7);
            }
            if (line.port) {
                *error = "--port given twice";
                return std::nullopt;
            }
            line.port = ReadPort(value);
            if (!line.port) {
                *error = "--port needs a port number from 0 to 65535, not '" + value + "'";
                return std::nullopt;
            }
        } else {
            *error = "unknown argument '" + a + "'";
            return std::nullopt;
        }
    }
    if (line.stdio && line.port) {
        *error = "--stdio and --port exclude each other";
        return std::nullopt;
    }
    return line;
}

std::string UsageText() {
    return "Usage: pontiva-dap [--stdio | --port N]\n"
           "A Debug Adapter Protocol front end for Pontiva: debugs a KESTRIX target from any editor\n"
           "that speaks the protocol. Without --port it talks to the editor on standard input and\n"
           "output.\n"
           "\n"
           "  --stdio     talk on standard input and output (the default)\n"
           "  --port N    serve one client at a time on 127.0.0.1:N (0 picks a free port); the first\n"
           "              line printed is \"pontiva-dap: listening on 127.0.0.1:PORT\"\n"
           "  --help      print this text and exit\n"
           "  --version   print the version and exit\n"
           "\n"
           "KESTRIX's node and port, the start script and the folder of the sources are arguments of\n"
           "the attach (or launch) request: node, port, packlen, script, sourceRoot.\n";
}

std::string VersionText() { return std::string("pontiva-dap ") + platform::kVersion + "\n"; }

}  // namespace dap
