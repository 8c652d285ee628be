/*
 * Plays a program described by a TargetSpec, one source line at a time. The constructor indexes
 * the code lines by file and line number, and the address, symbol and breakpoint functions look
 * lines up there. The position is a stack of frames, each a function index and a line index, and
 * ExecuteLine moves it on for the steps and for Tick alike. Run and Halt only change the state:
 * while it is kRunning, each Tick executes one line and reports why the target stopped, if it did.
 * Variables are kept as text and converted for arithmetic.
 */
#include "sim/target.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "platform/number_text.h"

namespace sim {

namespace {

// Lines a step over or out executes at once before it goes on on the clock.
constexpr int kInstantLineLimit = 10000;

// Reads the number at the start of the text: "12ab" gives 12. Empty text, text that starts with no
// digit or minus sign, and a value out of range all give 0, so arithmetic on a text variable
// starts from 0.
long long ToNumber(const std::string& text) {
    long long value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    (void)ptr;
    return ec == std::errc() ? value : 0;
}

// The upper limit makes the cast to int lossless. An empty result tells LookupSymbol to try the
// text as a function name instead.
std::optional<int> ParseLine(std::string_view text) {
    const auto value = platform::ParseInteger(text, 0, std::numeric_limits<int>::max(), platform::NumberBase::kDecimal);
    if (!value) return std::nullopt;
    return static_cast<int>(*value);
}

}  // namespace

const char* ToString(RunState state) {
    switch (state) {
        case RunState::kDown: return "down";
        case RunState::kStopped: return "stopped";
        case RunState::kRunning: return "running";
    }
    return "?";
}

Target::Target(TargetSpec spec) : spec_(std::move(spec)) {
    for (std::size_t f = 0; f < spec_.functions.size(); ++f) {
        const Function& function = spec_.functions[f];
        for (std::size_t i = 0; i < function.lines.size(); ++i)
            codeLines_[{function.file, function.lines[i].line}] = LineRef{f, i};
    }
    ResetVariables();
    state_ = spec_.initialState;
    // Loads the program without going through Start, so a target that begins stopped or running
    // has no start counted for it.
    if (state_ != RunState::kDown) ResetProgram();
}

// Needs a non-empty stack and a line index within the function. ExecuteLine keeps the second true
// by popping frames that have run past their last line.
const CodeLine& Target::Current() const {
    const Frame& frame = stack_.back();
    return spec_.functions[frame.function].lines[frame.line];
}

std::uint32_t Target::AddressOf(std::size_t file, int line) const {
    return spec_.files[file].base + 4u * static_cast<std::uint32_t>(line);
}

std::uint32_t Target::ProgramCounter() const {
    if (stack_.empty()) return 0;
    const Frame& frame = stack_.back();
    return AddressOf(spec_.functions[frame.function].file, Current().line);
}

std::optional<SourceLocation> Target::Location() const {
    if (stack_.empty()) return std::nullopt;
    const Frame& frame = stack_.back();
    return SourceLocation{spec_.files[spec_.functions[frame.function].file].name, Current().line};
}

std::optional<SourceLocation> Target::SourceOfAddress(std::uint32_t address) const {
    for (std::size_t f = 0; f < spec_.files.size(); ++f) {
        const SourceFile& file = spec_.files[f];
        // The bounds are 64-bit so that a file near the top of the address range does not wrap
        // round to a small end.
        const std::uint64_t first = file.base + 4ull;
        const std::uint64_t end = file.base + 4ull * (static_cast<std::uint64_t>(file.lines) + 1);
        if (address < first || address >= end) continue;
        const int line = static_cast<int>((address - file.base) / 4);
        // The code line at or below the address.
        auto it = codeLines_.upper_bound({f, line});
        if (it == codeLines_.begin()) return std::nullopt;
        --it;
        // The entry before may belong to an earlier file, which means that the address lies ahead
        // of the first code line of this one.
        if (it->first.first != f) return std::nullopt;
        return SourceLocation{file.name, it->first.second};
    }
    return std::nullopt;
}

std::optional<std::size_t> Target::FileOfModule(std::string_view module) const {
    for (std::size_t f = 0; f < spec_.files.size(); ++f)
        if (spec_.files[f].module == module) return f;
    return std::nullopt;
}

std::optional<std::size_t> Target::FunctionIndex(std::string_view name) const {
    for (std::size_t f = 0; f < spec_.functions.size(); ++f)
        if (spec_.functions[f].name == name) return f;
    return std::nullopt;
}

// Takes a bare function name, or a backslash, a module, another backslash and then a line number
// or function name. A function's address is that of its first line, so it needs at least one.
std::optional<std::uint32_t> Target::LookupSymbol(std::string_view symbol) const {
    auto functionAddress = [this](std::size_t f) {
        const Function& function = spec_.functions[f];
        return AddressOf(function.file, function.lines.front().line);
    };
    if (symbol.empty() || symbol.front() != '\\') {
        if (auto f = FunctionIndex(symbol)) return functionAddress(*f);
        return std::nullopt;
    }
    symbol.remove_prefix(1);
    const auto slash = symbol.find('\\');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto file = FileOfModule(symbol.substr(0, slash));
    if (!file) return std::nullopt;
    const std::string_view rest = symbol.substr(slash + 1);
    if (auto line = ParseLine(rest)) {
        auto it = codeLines_.lower_bound({*file, *line});
        if (it == codeLines_.end() || it->first.first != *file) return std::nullopt;
        return AddressOf(*file, it->first.second);
    }
    if (auto f = FunctionIndex(rest); f && spec_.functions[*f].file == *file) return functionAddress(*f);
    return std::nullopt;
}

// Leaves the stack empty when the entry function is not found; Start and ForceState turn that into
// kDown.
void Target::ResetProgram() {
    stack_.clear();
    stepDepth_.reset();
    if (auto entry = FunctionIndex(spec_.entryFunction)) stack_.push_back(Frame{*entry, 0});
}

// Puts back the values of the spec. Variables that are not in the spec keep what they hold, and
// the starts variable shows the running count again instead of its spec value.
void Target::ResetVariables() {
    for (const auto& [name, value] : spec_.variables) {
        if (name == spec_.startsVariable && variables_.count(name)) continue;
        variables_[name] = value;
    }
    if (!spec_.startsVariable.empty()) variables_[spec_.startsVariable] = std::to_string(starts_);
}

// Counts resumes as well as fresh starts, since Run calls it when it continues a stopped program.
void Target::CountStart() {
    ++starts_;
    if (!spec_.startsVariable.empty()) variables_[spec_.startsVariable] = std::to_string(starts_);
}

void Target::Start(bool run) {
    ResetVariables();
    ResetProgram();
    CountStart();
    state_ = stack_.empty() ? RunState::kDown : run ? RunState::kRunning : RunState::kStopped;
}

// Continues a stopped program from its current line with its variables untouched. A target that is
// down starts afresh through Start, which resets the variables and does the counting itself.
void Target::Run() {
    if (state_ == RunState::kRunning) return;
    if (state_ == RunState::kDown || stack_.empty()) {
        Start();
        return;
    }
    stepDepth_.reset();
    CountStart();
    state_ = RunState::kRunning;
}

void Target::Halt() {
    if (state_ != RunState::kRunning) return;
    stepDepth_.reset();
    state_ = RunState::kStopped;
}

// Unlike Start, changes neither the variables nor the count. Going down clears the stack, so that
// the next Run begins at the entry; the other states keep the current position if there is one.
void Target::ForceState(RunState state) {
    stepDepth_.reset();
    if (state == RunState::kDown) {
        stack_.clear();
    } else if (stack_.empty()) {
        ResetProgram();
    }
    state_ = stack_.empty() ? RunState::kDown : state;
}

void Target::ApplyData(const Statement& statement) {
    // A missing variable is created empty here and counts as 0, so adding 5 to it stores "5". kMin
    // caps the value (10 against "12" gives "10") and kMax raises it.
    std::string& value = variables_[statement.variable];
    switch (statement.kind) {
        case Statement::Kind::kSet: value = statement.value; break;
        case Statement::Kind::kAdd: value = std::to_string(ToNumber(value) + statement.number); break;
        case Statement::Kind::kMin: value = std::to_string(std::min(ToNumber(value), statement.number)); break;
        case Statement::Kind::kMax: value = std::to_string(std::max(ToNumber(value), statement.number)); break;
        default: break;
    }
}

// Runs every statement of the current line, then moves the stack. Calls and returns are only noted
// in the loop, so data statements after a call on the same line still run before the callee, and
// the frame reference stays valid until the loop is done. Returns false when the program has
// ended, with the state already kDown.
bool Target::ExecuteLine() {
    if (stack_.empty()) return false;
    const CodeLine& line = Current();
    Frame& frame = stack_.back();
    bool advance = true;
    bool leave = false;
    std::optional<std::size_t> callee;
    for (const Statement& statement : line.statements) {
        switch (statement.kind) {
            case Statement::Kind::kCall: callee = FunctionIndex(statement.function); break;
            case Statement::Kind::kGoto: {
                const Function& function = spec_.functions[frame.function];
                for (std::size_t i = 0; i < function.lines.size(); ++i) {
                    if (function.lines[i].line == statement.number) {
                        // If no line of the function has the wanted number, advance stays true and
                        // execution goes on with the next line.
                        frame.line = i;
                        advance = false;
                        break;
                    }
                }
                break;
            }
            case Statement::Kind::kReturn: leave = true; break;
            default: ApplyData(statement); break;
        }
    }
    // A return wins over a goto on the same line. Together with a call, it lets the callee take
    // the place of this frame.
    if (leave) {
        stack_.pop_back();
    } else if (advance) {
        // The caller moves on before the callee is pushed: a call at index 3 leaves the caller at
        // 4, where it resumes. If 4 is past its end, the caller is popped together with the callee
        // when that returns.
        ++frame.line;
    }
    if (callee) stack_.push_back(Frame{*callee, 0});
    // A frame whose function has no line left returns to its caller's next line.
    while (!stack_.empty() && stack_.back().line >= spec_.functions[stack_.back().function].lines.size())
        stack_.pop_back();
    if (stack_.empty()) {
        state_ = RunState::kDown;
        stepDepth_.reset();
        return false;
    }
    return true;
}

// Looks at the line about to be executed, not the one just done.
bool Target::AtEnabledBreakpoint() const {
    if (stack_.empty()) return false;
    const Frame& frame = stack_.back();
    auto it = breakpoints_.find({spec_.functions[frame.function].file, Current().line});
    return it != breakpoints_.end() && it->second.enabled;
}

// The state stays kStopped unless the line ends the program. Returns true even then, because the
// step was carried out.
bool Target::StepInto() {
    if (state_ != RunState::kStopped || stack_.empty()) return false;
    ExecuteLine();
    return true;
}

// Executes lines until the stack is no deeper than depth, an enabled breakpoint is reached or the
// program ends. The state stays kStopped all the while, so a short step is complete on return.
void Target::RunToDepth(std::size_t depth) {
    for (int i = 0; i < kInstantLineLimit; ++i) {
        if (stack_.empty() || stack_.size() <= depth || AtEnabledBreakpoint()) return;
        if (!ExecuteLine()) return;
    }
    // The limit is used up, so the position after the last line is checked once more. If the step
    // is still unfinished, Tick carries it on and ends it at stepDepth_.
    if (stack_.size() > depth && !AtEnabledBreakpoint()) {
        stepDepth_ = depth;
        state_ = RunState::kRunning;
    }
}

bool Target::StepOver() {
    if (state_ != RunState::kStopped || stack_.empty()) return false;
    // From depth 2, a line that calls a function makes the stack 3 deep and RunToDepth goes on
    // until it is 2 again. Without a call the depth has not grown, and it returns at once.
    const std::size_t depth = stack_.size();
    if (!ExecuteLine()) return true;
    RunToDepth(depth);
    return true;
}

// Refused in the outermost frame, which has no caller to return to.
bool Target::StepOut() {
    if (state_ != RunState::kStopped || stack_.size() < 2) return false;
    const std::size_t depth = stack_.size() - 1;
    if (!ExecuteLine()) return true;
    RunToDepth(depth);
    return true;
}

StopReason Target::Tick() {
    if (state_ != RunState::kRunning) return StopReason::kNone;
    if (!ExecuteLine()) return StopReason::kProgramEnded;
    // Checked after the line has run, so resuming from a line with a breakpoint does not stop
    // there again at once. A breakpoint also takes precedence over the end of a step at the same
    // place.
    if (AtEnabledBreakpoint()) {
        state_ = RunState::kStopped;
        stepDepth_.reset();
        return StopReason::kBreakpoint;
    }
    if (stepDepth_ && stack_.size() <= *stepDepth_) {
        state_ = RunState::kStopped;
        stepDepth_.reset();
        return StopReason::kStepDone;
    }
    return StopReason::kNone;
}

// Returns an empty string on success and the error text otherwise; *key is written only on
// success. The line must hold code itself: there is no move to a neighbouring line as in
// LookupSymbol.
std::string Target::FindCodeLine(std::string_view module, int line, std::pair<std::size_t, int>* key) const {
    const auto file = FileOfModule(module);
    if (!file) return "unknown module '" + std::string(module) + "'";
    if (!codeLines_.count({*file, line}))
        return "no code at line " + std::to_string(line) + " of " + spec_.files[*file].name;
    *key = {*file, line};
    return {};
}

std::string Target::SetBreakpoint(std::string_view module, int line) {
    std::pair<std::size_t, int> key;
    std::string error = FindCodeLine(module, line, &key);
    if (!error.empty()) return error;
    // Setting a breakpoint that exists succeeds and leaves it as it is, so a disabled one stays
    // disabled.
    auto [it, added] = breakpoints_.try_emplace(key);
    if (added) {
        it->second =
            Breakpoint{std::string(module), spec_.files[key.first].name, line, AddressOf(key.first, line), true};
    }
    return {};
}

std::string Target::DeleteBreakpoint(std::string_view module, int line) {
    std::pair<std::size_t, int> key;
    std::string error = FindCodeLine(module, line, &key);
    if (!error.empty()) return error;
    if (!breakpoints_.erase(key))
        return "no breakpoint at line " + std::to_string(line) + " of " + spec_.files[key.first].name;
    return {};
}

std::string Target::EnableBreakpoint(std::string_view module, int line, bool enable) {
    std::pair<std::size_t, int> key;
    std::string error = FindCodeLine(module, line, &key);
    if (!error.empty()) return error;
    auto it = breakpoints_.find(key);
    if (it == breakpoints_.end())
        return "no breakpoint at line " + std::to_string(line) + " of " + spec_.files[key.first].name;
    it->second.enabled = enable;
    return {};
}

std::vector<Breakpoint> Target::Breakpoints() const {
    std::vector<Breakpoint> result;
    for (const auto& [key, breakpoint] : breakpoints_) result.push_back(breakpoint);
    return result;
}

std::optional<std::string> Target::Variable(std::string_view name) const {
    auto it = variables_.find(name);
    if (it == variables_.end()) return std::nullopt;
    return it->second;
}

// Creates the variable if needed. A value written to the starts variable lasts only until the next
// start or resume, which writes the count over it.
void Target::SetVariable(std::string_view name, std::string value) {
    auto it = variables_.find(name);
    if (it == variables_.end()) {
        variables_.emplace(std::string(name), std::move(value));
    } else {
        it->second = std::move(value);
    }
}

std::vector<std::pair<std::string, std::string>> Target::Variables() const {
    return {variables_.begin(), variables_.end()};
}

}  // namespace sim
