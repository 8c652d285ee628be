/*
 * Turns a list of command-line words into calls on the KESTRIX link and prints one result line for
 * each. Parse checks the whole line against CallTable before anything touches the link, so a typo
 * in the last call keeps the first from running. Run then passes the options to the link,
 * connects, hands the calls in order to RunCall and closes. The link belongs to the Ksx functions
 * and not to an object here, so RunCall relies on Run having connected first.
 */
#include "tools/ksx/ksx_cli.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "link/ksx.h"
#include "platform/c_escape.h"
#include "platform/number_text.h"
#include "platform/option_parser.h"

namespace ksx_cli {
namespace {

// Tells Parse whether a call takes the next word and how to check it: kText as it stands, kByte as
// a number up to 255, kAddress as a full 32-bit number.
enum class Argument { kNone, kText, kByte, kAddress };

constexpr std::chrono::milliseconds kPollWait{1000};

// Parse accepts just the names listed here. A new call also needs a branch in RunCall: without one
// it would print result=0 and count as a success, having done nothing. Usage lists the calls
// separately.
const std::map<std::string, Argument, std::less<>>& CallTable() {
    static const std::map<std::string, Argument, std::less<>> table = {
        {"state", Argument::kNone},     {"pc", Argument::kNone},        {"attach", Argument::kByte},
        {"run", Argument::kNone},       {"halt", Argument::kNone},      {"step", Argument::kByte},
        {"cmd", Argument::kText},       {"message", Argument::kNone},   {"symbol", Argument::kText},
        {"source", Argument::kAddress}, {"selection", Argument::kNone}, {"poll", Argument::kNone},
    };
    return table;
}

std::string Hex(std::uint32_t value) {
    // The longest result, 0xffffffff, takes 11 bytes with its terminator.
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

std::string Quoted(const std::string& text) { return "\"" + Escape(text) + "\""; }

}  // namespace

std::optional<std::uint32_t> ParseNumber(std::string_view text, std::uint32_t max) {
    const auto number = platform::ParseInteger(text, 0, max);
    if (!number) return std::nullopt;
    return static_cast<std::uint32_t>(*number);
}

std::string Escape(std::string_view text) { return platform::CEscape(text); }

std::string Usage() {
    return "usage: ksx [--node HOST] [--port PORT] [--packlen N] CALL [ARG]... [CALL [ARG]...]...\n"
           "       ksx -h|--help | --version\n"
           "Connects to KESTRIX (default localhost, port 20000, packet length 1024), runs the calls in\n"
           "order and prints one line per call. Numbers are decimal or 0x hexadecimal.\n"
           "calls:\n"
           "  state             run state            pc                program counter\n"
           "  attach DEVICE     attach a device      run | halt        let the target run, halt it\n"
           "  step MODE         single step (1 into, 129 over)\n"
           "  cmd TEXT          send a command line  message           read KESTRIX's message\n"
           "  symbol NAME       look a symbol up     source ADDRESS    source file and line of an address\n"
           "  selection         file and line selected in KESTRIX\n"
           "  poll              wait up to 1 s for a stop notification (stopped=1 when one came)\n"
           "exit status: 0 all calls succeeded, 1 a call failed, 2 no connection, 64 bad usage\n";
}

Parsed Parse(const std::vector<std::string>& args) {
    Parsed parsed;
    Options options;
    // Returns with parsed.options still empty, which is how the caller recognises bad usage; the
    // half-filled local options are dropped.
    const auto fail = [&](std::string error) {
        parsed.error = std::move(error);
        return parsed;
    };
    static constexpr platform::OptionSpec kSpecs[] = {{"node", true}, {"port", true}, {"packlen", true}};
    const platform::ParsedCommandLine line = platform::ParseOptions(args, kSpecs);
    if (!line.error.empty()) return fail(line.error);
    // Help and version return before the other options and the calls are checked, so "ksx --help"
    // works without a call.
    if (line.help || line.version) {
        parsed.help = line.help;
        parsed.version = line.version;
        return parsed;
    }
    for (const auto& [option, value] : line.options) {
        if (option == "node") {
            options.node = value;
        } else if (option == "port") {
            // The limit of 65535 makes the narrowing cast below lossless.
            const auto port = ParseNumber(value, 65535);
            if (!port) return fail("bad port: " + value);
            options.port = static_cast<std::uint16_t>(*port);
        } else if (option == "packlen") {
            const auto length = ParseNumber(value, 1472);
            // Both ends are allowed: 16 and 1472 pass, 15 and 1473 are refused.
            if (!length || *length < 16) return fail("bad packet length (16 to 1472): " + value);
            options.packetLength = static_cast<int>(*length);
        }
    }
    const std::vector<std::string>& calls = line.operands;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const auto entry = CallTable().find(calls[i]);
        if (entry == CallTable().end()) return fail("unknown call: " + calls[i]);
        Call call{calls[i], {}, 0};
        if (entry->second != Argument::kNone) {
            if (i + 1 >= calls.size()) return fail(call.name + " needs an argument");
            // Moving i on here keeps the argument from being read as a call. In "step 1 pc", step
            // takes "1" and the loop goes on with pc; in "cmd run", run is the text to send.
            const std::string& argument = calls[++i];
            if (entry->second == Argument::kText) {
                call.text = argument;
            } else {
                // "attach 0x10" stores 16, while "attach 256" is refused, so RunCall can cast the
                // numbers of attach and step to a byte without loss.
                const auto number = ParseNumber(argument, entry->second == Argument::kByte ? 255u : 0xFFFFFFFFu);
                if (!number) return fail("bad number for " + call.name + ": " + argument);
                call.number = *number;
            }
        }
        options.calls.push_back(std::move(call));
    }
    if (options.calls.empty()) return fail("no call given");
    parsed.options = std::move(options);
    return parsed;
}

// Each branch stores the call's result in r and formats its outputs into fields, which reach the
// line only if r is not negative. For example, pc at 256 gives "pc: result=0 pc=0x100" when the
// call returns 0.
std::string RunCall(const Call& call, int* result) {
    const std::string& name = call.name;
    std::string fields;
    int r = 0;
    if (name == "state") {
        int state = 0;
        r = KsxReadState(&state);
        fields = " state=" + std::to_string(state);
    } else if (name == "pc") {
        std::uint32_t pc = 0;
        r = KsxReadProgramCounter(&pc);
        fields = " pc=" + Hex(pc);
    } else if (name == "attach") {
        r = KsxAttach(static_cast<std::uint8_t>(call.number));
    } else if (name == "run") {
        r = KsxRunTarget();
    } else if (name == "halt") {
        r = KsxHaltTarget();
    } else if (name == "step") {
        r = KsxSingleStep(static_cast<std::uint8_t>(call.number));
    } else if (name == "cmd") {
        r = KsxCommand(call.text);
    } else if (name == "message") {
        std::string text;
        std::uint16_t type = 0;
        r = KsxReadMessage(&text, &type);
        fields = " type=" + std::to_string(type) + " text=" + Quoted(text);
    } else if (name == "symbol") {
        std::uint32_t address = 0, size = 0, access = 0;
        r = KsxLookupSymbol(call.text, &address, &size, &access);
        fields = " address=" + Hex(address) + " size=" + std::to_string(size) + " access=" + std::to_string(access);
    } else if (name == "source" || name == "selection") {
        std::string file;
        std::int32_t line = 0;
        r = name == "source" ? KsxSourceOfAddress(call.number, &file, &line) : KsxReadSelection(&file, &line);
        fields = " line=" + std::to_string(line) + " file=" + Quoted(file);
    } else if (name == "poll") {
        // One poll does not wait; from a shell, a stop that comes a moment later should count too.
        bool stopped = false;
        KsxSetNotificationCallback([&stopped](std::int32_t) { stopped = true; });
        const auto deadline = std::chrono::steady_clock::now() + kPollWait;
        // Polls at least once, then about every 10 ms until the callback sets stopped or the
        // deadline passes. The printed result is that of the last poll.
        do {
            r = KsxPollNotification(0);
            if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (!stopped && std::chrono::steady_clock::now() < deadline);
        // The callback holds a reference to the local stopped, so it must be removed before this
        // branch ends.
        KsxSetNotificationCallback({});
        fields = std::string(" stopped=") + (stopped ? "1" : "0");
    }
    *result = r;
    // Outputs mean nothing after a failed exchange.
    return name + ": result=" + std::to_string(r) + (r >= 0 ? fields : "");
}

int Run(const Options& options, std::ostream& out, std::ostream& err) {
    if (KsxSetOption("NODE=", options.node) != 0) {
        err << "ksx: node name too long: " << options.node << "\n";
        return kExitUsage;
    }
    KsxSetOption("PORT=", std::to_string(options.port));
    KsxSetOption("PACKLEN=", std::to_string(options.packetLength));
    if (KsxInit() != 0) {
        err << "ksx: cannot connect to KESTRIX: " << KsxLinkErrorText() << "\n";
        // Closes after a failed start too; the error text is read before that.
        KsxClose();
        return kExitNoLink;
    }
    int status = kExitOk;
    for (const Call& call : options.calls) {
        int result = 0;
        // Flushed per call, so a reader sees each line before the next call, which may block.
        out << RunCall(call, &result) << "\n" << std::flush;
        // A failed call does not end the run: later calls still execute, and a later success does
        // not reset the status.
        if (result < 0) status = kExitCallFailed;
    }
    KsxClose();
    return status;
}

}  // namespace ksx_cli
