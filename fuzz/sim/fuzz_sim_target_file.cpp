// fuzz_sim_target_file: arbitrary text as a simulator target file (kestrix-sim --target FILE),
// and, when it parses, a target built from it driven by the rest of the input.
//
// Input: the target file text up to the first NUL byte; after it, one byte per action (run, halt,
// steps, clock ticks, breakpoints on code lines, symbol look-ups, start).
//
// Checks, besides the sanitizers' findings:
//   - a description that parses builds a target (the parser's checks are the target's needs);
//   - a failure says why;
//   - while the target is not down, the program counter has a source location, and the location
//     of that address is the same one;
//   - every action ends (steps and ticks are bounded even for endless recursion or loops).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/target.h"
#include "sim/target_file.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

void CheckLocation(const sim::Target& target) {
    if (target.state() == sim::RunState::kDown) {
        Check(!target.Location().has_value());
        return;
    }
    const auto here = target.Location();
    Check(here.has_value());
    const auto again = target.SourceOfAddress(target.ProgramCounter());
    Check(again.has_value() && *again == *here);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t end = input.find('\0');
    const std::string_view text = input.substr(0, end);
    const std::string_view actions = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);

    std::string error;
    auto spec = sim::ParseTargetFile(text, &error);
    if (!spec) {
        Check(!error.empty());
        return 0;
    }
    sim::Target target(*spec);
    CheckLocation(target);

    // Code lines to aim breakpoints and look-ups at.
    std::vector<std::pair<std::string, int>> codeLines;
    for (const sim::Function& function : spec->functions)
        for (const sim::CodeLine& line : function.lines)
            codeLines.emplace_back(spec->files[function.file].module, line.line);

    for (std::size_t i = 0; i < actions.size() && i < 256; ++i) {
        const auto a = static_cast<std::uint8_t>(actions[i]);
        const auto& aim = codeLines.empty() ? std::pair<std::string, int>{"main", 1} : codeLines[a % codeLines.size()];
        switch (a >> 5) {
            case 0: target.Run(); break;
            case 1: target.Halt(); break;
            case 2: target.StepInto(); break;
            case 3: target.StepOver(); break;
            case 4: target.StepOut(); break;
            case 5:
                for (int t = 0; t < (a & 31) * 8; ++t) target.Tick();
                break;
            case 6:
                if (a & 1)
                    (void)target.SetBreakpoint(aim.first, aim.second);
                else
                    (void)target.EnableBreakpoint(aim.first, aim.second, (a & 2) != 0);
                break;
            default:
                if (a & 1) {
                    target.Start();
                } else {
                    const std::string symbol = "\\" + aim.first + "\\" + std::to_string(aim.second);
                    if (auto address = target.LookupSymbol(symbol)) (void)target.SourceOfAddress(*address);
                }
                break;
        }
        CheckLocation(target);
    }
    return 0;
}
