/*
 * Turns the program's arguments into a CommandLine, or into one error text. The shared parser
 * splits the arguments first; the loop then checks the values, and the rule that joins two options
 * comes last. UsageText is independent of the parsing.
 */
#include "dap/command_line.h"

#include "platform/number_text.h"

namespace dap {

// On failure the result is empty and *error holds the first problem found; on success *error is
// left as it was. `error` must not be null.
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& arguments, std::string* error) {
    static constexpr platform::OptionSpec kSpecs[] = {{"stdio", false}, {"port", true}, {"trace", true}};
    const auto fail = [error](std::string reason) {
        *error = std::move(reason);
        return std::optional<CommandLine>();
    };
    const platform::ParsedCommandLine parsed = platform::ParseOptions(arguments, kSpecs);
    if (!parsed.error.empty()) return fail(parsed.error);
    if (!parsed.operands.empty()) return fail("unexpected argument " + parsed.operands.front());
    CommandLine line;
    // Help and version do not end the parsing: the checks below still run, so a bad --port beside
    // them is reported as an error.
    line.help = parsed.help;
    line.version = parsed.version;
    for (const auto& [name, value] : parsed.options) {
        if (name == "stdio") {
            line.stdio = true;
        } else if (name == "port") {
            // A repeated --port or --trace is refused rather than letting the last one win; a
            // repeated --stdio changes nothing and passes.
            if (line.port) return fail("--port given twice");
            std::uint16_t port = 0;
            // The 16-bit target gives the range: 65535 fits, 65536 does not. 0 is accepted.
            if (!platform::ParseInteger(value, &port, platform::NumberBase::kDecimal))
                return fail("--port needs a port number from 0 to 65535, not '" + value + "'");
            line.port = port;
        } else if (name == "trace") {
            if (line.trace) return fail("--trace given twice");
            if (value.empty()) return fail("--trace needs a file name");
            line.trace = value;
        }
    }
    // Checked after the loop, so the order of the two options does not matter.
    if (line.stdio && line.port) return fail("--stdio and --port exclude each other");
    return line;
}

std::string UsageText() {
    return "Usage: pontiva-dap [--stdio | --port N] [--trace FILE]\n"
           "       pontiva-dap -h|--help | --version\n"
           "A Debug Adapter Protocol front end for Pontiva: debugs a KESTRIX target from any editor\n"
           "that speaks the protocol. Without --port it talks to the editor on standard input and\n"
           "output.\n"
           "\n"
           "  --stdio          talk on standard input and output (the default)\n"
           "  --port N         serve one client at a time on 127.0.0.1:N (0 picks a free port); the\n"
           "                   first line printed is \"pontiva-dap: listening on 127.0.0.1:PORT\".\n"
           "                   Only this user's programs are served; a client that sends no\n"
           "                   initialize within 30 s is dropped\n"
           "  --trace FILE     write every message both ways, with its time, to FILE (made for this\n"
           "                   user alone; never through a link). Without it: $PONTIVA_DAP_TRACE\n"
           "  -h, --help       print this text\n"
           "      --version    print the version\n"
           "\n"
           "KESTRIX's node and port, the start script and the folder of the sources are arguments of\n"
           "the attach (or launch) request: node, port, packlen, script, sourceRoot.\n"
           "\n"
           "Exit status: 0 after disconnect, or when the client closes the stream; 1 when a message\n"
           "header cannot be read on standard input (with --port that client alone is dropped) or the\n"
           "trace cannot be made; 64 for a bad command line.\n";
}

}  // namespace dap
