#include "sim/program_options.h"

#include "platform/socket_system.h"  // inet_pton

#include "link/wire.h"
#include "platform/number_text.h"
#include "platform/option_parser.h"
#include "sim/target_file.h"

namespace sim {

std::string UsageText() {
    return std::string(
               "Usage: kestrix-sim [OPTION]...\n"
               "Serves the KESTRIX remote-call protocol on UDP for a simulated target.\n"
               "\n"
               "  --bind ADDR      IPv4 address to listen on (default 127.0.0.1)\n"
               "  --port N         UDP port (default 20000; 0 picks a free port)\n"
               "  --packlen N      packet length offered to clients, 16..1472 (default 1024)\n"
               "  --target FILE    load the target from FILE (default: the built-in motor.c/main.c)\n"
               "  --fault SPEC     inject a fault; repeatable (see below)\n"
               "  --ack-every N    ask for an ACK with every Nth packet of a reply (default never)\n"
               "  --notify MODE    stop notifications: subscribed (default; clients that ask for\n"
               "                   them), always, never\n"
               "  --script-halts   a \"do\" script (the start script too) leaves the target halted\n"
               "                   at its entry instead of letting it run\n"
               "  --trace          print every datagram and call to stderr as it happens\n"
               "  --pcap FILE      record every datagram in and out to FILE, a pcap trace\n"
               "                   (Wireshark, tshark; see tools/wireshark/kestrix.lua), made for\n"
               "                   this user alone (mode 0600, never through a link), at most 64 MiB\n"
               "  -h, --help       print this text\n"
               "      --version    print the version\n"
               "\n"
               "The first line on stdout is \"kestrix-sim: listening on ADDR:PORT\". SIGINT or SIGTERM\n"
               "ends the program with status 0; a bad command line or target file ends it with status 64.\n"
               "\n") +
           FaultHelpText();
}

std::optional<ProgramOptions> ParseProgramOptions(const std::vector<std::string>& arguments, std::string* error,
                                                  OptionsError* kind) {
    static constexpr platform::OptionSpec kSpecs[] = {
        {"bind", true},      {"port", true},   {"packlen", true}, {"target", true}, {"fault", true},
        {"ack-every", true}, {"notify", true}, {"trace", false},  {"pcap", true},   {"script-halts", false},
    };
    ProgramOptions options;
    options.server.port = wire::kDefaultPort;
    auto fail = [error, kind](const std::string& reason, OptionsError what = OptionsError::kUsage) {
        if (error) *error = reason;
        if (kind) *kind = what;
        return std::optional<ProgramOptions>();
    };
    const platform::ParsedCommandLine parsed = platform::ParseOptions(arguments, kSpecs);
    if (!parsed.error.empty()) return fail(parsed.error);
    if (!parsed.operands.empty()) return fail("unexpected argument " + parsed.operands.front());
    options.help = parsed.help;
    options.version = parsed.version;
    if (options.help || options.version) return options;
    for (const auto& [name, value] : parsed.options) {
        if (name == "trace") {
            options.trace = true;
        } else if (name == "script-halts") {
            options.server.sim.scriptHalts = true;
        } else if (name == "pcap") {
            if (value.empty()) return fail("--pcap needs a file name");
            options.pcapFile = value;
        } else if (name == "bind") {
            in_addr address{};
            if (::inet_pton(AF_INET, value.c_str(), &address) != 1) return fail("--bind needs an IPv4 address");
            options.server.bindAddress = value;
        } else if (name == "port") {
            if (!platform::ParseInteger(value, &options.server.port, platform::NumberBase::kDecimal))
                return fail("--port needs a number 0..65535");
        } else if (name == "packlen") {
            const auto number = platform::ParseInteger(value, wire::kMinPacketLength, wire::kMaxPacketLength,
                                                       platform::NumberBase::kDecimal);
            if (!number) return fail("--packlen needs a number 16..1472");
            options.server.sim.packetLength = static_cast<int>(*number);
        } else if (name == "ack-every") {
            const auto number = platform::ParseInteger(value, 0, 100000, platform::NumberBase::kDecimal);
            if (!number) return fail("--ack-every needs a number");
            options.server.sim.ackEvery = static_cast<int>(*number);
        } else if (name == "notify") {
            if (value == "subscribed")
                options.server.sim.notify = NotifyMode::kSubscribed;
            else if (value == "always")
                options.server.sim.notify = NotifyMode::kAlways;
            else if (value == "never")
                options.server.sim.notify = NotifyMode::kNever;
            else
                return fail("--notify needs subscribed, always or never");
        } else if (name == "fault") {
            std::string reason;
            auto fault = ParseFault(value, &reason);
            if (!fault) return fail(reason);
            options.server.sim.faults.push_back(*fault);
        } else if (name == "target") {
            std::string reason;
            auto spec = LoadTargetFile(value, &reason);
            if (!spec) return fail(reason, OptionsError::kTargetFile);
            options.server.sim.target = std::move(*spec);
        }
    }
    return options;
}

}  // namespace sim
