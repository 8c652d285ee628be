// fuzz_ecstandin_script: arbitrary bytes as the stand-in editor's script lines.
//
// Checks, besides the sanitizers' findings:
//   - an event line that parses, printed in the stand-in's call form, parses back to the same event;
//   - any text that the bus could carry (UTF-8 without NUL), quoted, parses back to itself;
//   - a number that parses, printed in decimal, parses back to the same number.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/ec-standin/script_line.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

void FuzzLine(std::string_view line) {
    ecstandin::ScriptCommand command;
    std::string error;
    if (ecstandin::ParseScriptLine(line, &command, &error)) {
        if (command.kind == ecstandin::ScriptCommand::Kind::Event) {
            ecstandin::ScriptCommand again;
            Check(ecstandin::ParseScriptLine(ecstandin::FormatCall(command.name, command.args), &again, &error));
            Check(again == command);
        }
    } else {
        Check(!error.empty());
    }

    // The line as one text: quoting must preserve it exactly, unless the bus could not carry it
    // (not UTF-8, or a NUL in it).
    const std::string quoted = "GetValue " + ecstandin::QuoteText(line);
    ecstandin::ScriptCommand text;
    if (ecstandin::ParseScriptLine(quoted, &text, &error)) {
        Check(text.args.size() == 1 && std::get<std::string>(text.args[0]) == line);
    } else {
        Check(error.find("UTF-8") != std::string::npos || error.find("NUL") != std::string::npos);
    }

    std::int32_t value = 0;
    if (ecstandin::ParseInt32(line, &value)) {
        std::int32_t again = 0;
        Check(ecstandin::ParseInt32(std::to_string(value), &again) && again == value);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (true) {
        const std::size_t newline = input.find('\n');
        FuzzLine(input.substr(0, newline));
        if (newline == std::string_view::npos) break;
        input.remove_prefix(newline + 1);
    }
    return 0;
}
