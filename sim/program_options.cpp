#include "sim/program_options.h"

#include <arpa/inet.h>

#include <charconv>

#include "link/wire.h"
#include "sim/target_file.h"

namespace sim {

namespace {

bool ParseInt(const std::string& text, long long low, long long high, long long* value) {
    if (text.empty()) return false;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return ec == std::errc() && ptr == text.data() + text.size() && *value >= low && *value <= high;
}

}  // namespace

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
               "  --trace          print every datagram and call to stderr as it happens\n"
               "  --pcap FILE      record every datagram in and out to FILE, a pcap trace\n"
               "                   (Wireshark, tshark; see tools/wireshark/kestrix.lua)\n"
               "  --help           print this text\n"
               "\n"
               "The first line on stdout is \"kestrix-sim: listening on ADDR:PORT\". SIGINT or SIGTERM\n"
               "ends the program with status 0; a bad command line ends it with status 64.\n"
               "\n") +
           FaultHelpText();
}

std::optional<ProgramOptions> ParseProgramOptions(const std::vector<std::string>& arguments, std::string* error) {
    ProgramOptions options;
    options.server.port = wire::kDefaultPort;
    auto fail = [error](const std::string& reason) -> std::optional<ProgramOptions> {
        if (error) *error = reason;
        return std::nullopt;
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        std::string value;
        std::string name = argument;
        // "--name=value" and "--name value" both work.
        if (const auto equals = argument.find('='); argument.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
        }
        const bool takesValue = name == "--bind" || name == "--port" || name == "--packlen" || name == "--target" ||
                                name == "--fault" || name == "--ack-every" || name == "--notify" || name == "--pcap";
        if (takesValue && name == argument) {
            if (i + 1 >= arguments.size()) return fail(name + " needs a value");
            value = arguments[++i];
        } else if (!takesValue && name != argument) {
            return fail(name + " takes no value");
        }
        long long number = 0;
        if (name == "--help") {
            options.help = true;
        } else if (name == "--trace") {
            options.trace = true;
        } else if (name == "--pcap") {
            if (value.empty()) return fail("--pcap needs a file name");
            options.pcapFile = value;
        } else if (name == "--bind") {
            in_addr address{};
            if (::inet_pton(AF_INET, value.c_str(), &address) != 1) return fail("--bind needs an IPv4 address");
            options.server.bindAddress = value;
        } else if (name == "--port") {
            if (!ParseInt(value, 0, 65535, &number)) return fail("--port needs a number 0..65535");
            options.server.port = static_cast<std::uint16_t>(number);
        } else if (name == "--packlen") {
            if (!ParseInt(value, wire::kMinPacketLength, wire::kMaxPacketLength, &number))
                return fail("--packlen needs a number 16..1472");
            options.server.sim.packetLength = static_cast<int>(number);
        } else if (name == "--ack-every") {
            if (!ParseInt(value, 0, 100000, &number)) return fail("--ack-every needs a number");
            options.server.sim.ackEvery = static_cast<int>(number);
        } else if (name == "--notify") {
            if (value == "subscribed")
                options.server.sim.notify = NotifyMode::kSubscribed;
            else if (value == "always")
                options.server.sim.notify = NotifyMode::kAlways;
            else if (value == "never")
                options.server.sim.notify = NotifyMode::kNever;
            else
                return fail("--notify needs subscribed, always or never");
        } else if (name == "--fault") {
            std::string reason;
            auto fault = ParseFault(value, &reason);
            if (!fault) return fail(reason);
            options.server.sim.faults.push_back(*fault);
        } else if (name == "--target") {
            std::string reason;
            auto spec = LoadTargetFile(value, &reason);
            if (!spec) return fail(reason);
            options.server.sim.target = std::move(*spec);
        } else {
            return fail("unknown option " + argument);
        }
    }
    return options;
}

}  // namespace sim
