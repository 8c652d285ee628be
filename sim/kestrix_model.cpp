#include "sim/kestrix_model.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <limits>

#include "link/wire.h"
#include "platform/number_text.h"

namespace sim {

namespace {

// Returns a view into the same storage, without copying. The casts to unsigned char matter here
// and in EqualsNoCase: the <cctype> functions are undefined for negative char values.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// Appends the lowest byte first, whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
void Append32(std::vector<std::uint8_t>* bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes->push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Text beyond kMaxReplyText bytes is cut off. The terminating zero comes on top, so up to
// kMaxReplyText + 1 bytes are added.
void AppendText(std::vector<std::uint8_t>* bytes, std::string_view text) {
    text = text.substr(0, std::min(text.size(), kMaxReplyText));
    bytes->insert(bytes->end(), text.begin(), text.end());
    bytes->push_back(0);
}

// The zero-terminated text at the start of the parameters; nothing when no terminator comes.
std::optional<std::string> TextParameter(std::span<const std::uint8_t> parameters) {
    // Bytes after the first zero are ignored. An empty text is a valid result, distinct from a
    // missing terminator, which Call reports as a bad request.
    const auto zero = std::find(parameters.begin(), parameters.end(), std::uint8_t{0});
    if (zero == parameters.end()) return std::nullopt;
    return std::string(parameters.begin(), zero);
}

std::string Hex32(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

// "\module\line" -> module, line.
bool ParseLocation(std::string_view text, std::string_view* module, int* line) {
    if (text.size() < 3 || text.front() != '\\') return false;
    text.remove_prefix(1);
    const std::size_t slash = text.find('\\');
    if (slash == std::string_view::npos) return false;
    *module = text.substr(0, slash);
    // The upper limit is the largest int, so the cast below cannot lose anything.
    const auto number = platform::ParseInteger(text.substr(slash + 1), 0, std::numeric_limits<int>::max(),
                                               platform::NumberBase::kDecimal);
    if (!number) return false;
    *line = static_cast<int>(*number);
    return true;
}

}  // namespace

// `spec` has been moved from by the time the body runs, so it is read back through target_. A
// selection given in the spec wins; otherwise the target's current location is taken, if it has
// one.
KestrixModel::KestrixModel(TargetSpec spec) : target_(std::move(spec)) {
    if (target_.spec().selection) {
        selection_ = SourceLocation{target_.spec().selection->first, target_.spec().selection->second};
    } else if (auto location = target_.Location()) {
        selection_ = *location;
    }
}

// Replaces type and text together. Reading the message does not clear it, so it stays until the
// next call of this method.
void KestrixModel::SetMessage(std::uint16_t type, std::string text) {
    message_.type = type;
    message_.text = std::move(text);
}

// Handles one call from start to end. Each branch checks its sub-command and parameters before it
// changes anything, so a refused call leaves the model as it was.
CallAnswer KestrixModel::Call(std::uint8_t command, std::uint8_t subCommand, std::span<const std::uint8_t> parameters) {
    CallAnswer answer;
    // Drops reply bytes collected so far, so an error carries only its status and summary.
    auto fail = [&](std::uint8_t status, const char* what) {
        answer.status = status;
        answer.summary = what;
        answer.fields.clear();
        return answer;
    };
    if (command == wire::CMD_ATTACH) {
        if (subCommand != 1) return fail(kStatusBadDevice, "attach: no such device");
        attached_ = true;
        answer.summary = "attach device 1";
        return answer;
    }
    if (command == wire::CMD_COMMAND) {
        if (subCommand != wire::SUB_COMMAND_LINE) return fail(kStatusUnknownCall, "unknown command call");
        auto text = TextParameter(parameters);
        if (!text) return fail(kStatusBadRequest, "command line without terminator");
        // The answer keeps its default status whatever the command does; the summary is built
        // afterwards because it quotes the message the command has just set.
        ExecuteCommandLine(*text);
        answer.text = *text;
        answer.summary =
            "command \"" + *text + "\" -> message " + std::to_string(message_.type) + " \"" + message_.text + "\"";
        return answer;
    }
    if (command == wire::CMD_MESSAGE) {
        if (subCommand != wire::SUB_READ_MESSAGE) return fail(kStatusUnknownCall, "unknown message call");
        // The type takes the first two bytes, low byte first, and two zero bytes follow before the
        // text. Type 2 gives 02 00 00 00.
        answer.fields = {static_cast<std::uint8_t>(message_.type), static_cast<std::uint8_t>(message_.type >> 8), 0, 0};
        AppendText(&answer.fields, message_.text);
        answer.summary = "read message -> " + std::to_string(message_.type) + " \"" + message_.text + "\"";
        return answer;
    }
    if (command != wire::CMD_TARGET) return fail(kStatusUnknownCall, "unknown call");

    switch (subCommand) {
        case wire::SUB_READ_STATE: {
            // A forced state changes only what is reported here. Stepping and Go.Up still go by
            // the target's real state.
            const std::uint8_t state = forcedRunState_ ? *forcedRunState_ : static_cast<std::uint8_t>(target_.state());
            answer.fields = {state};
            answer.summary = "read state -> " + std::to_string(state);
            return answer;
        }
        case wire::SUB_READ_PC: {
            const std::uint32_t pc = target_.ProgramCounter();
            Append32(&answer.fields, pc);
            answer.summary = "read pc -> " + Hex32(pc);
            return answer;
        }
        case wire::SUB_SINGLE_STEP: {
            // The parameters are checked before the target's state, so a malformed step is a bad
            // request even while the target runs.
            if (parameters.empty()) return fail(kStatusBadRequest, "step without mode");
            const std::uint8_t mode = parameters[0];
            if (mode != wire::kStepInto && mode != wire::kStepOver)
                return fail(kStatusBadRequest, "step: unknown mode");
            if (target_.state() == RunState::kRunning) return fail(kStatusTargetRunning, "step: target running");
            if (target_.state() == RunState::kDown) return fail(kStatusTargetDown, "step: target down");
            if (mode == wire::kStepInto)
                target_.StepInto();
            else
                target_.StepOver();
            // The program counter is read after the step, so the summary shows where the target
            // arrived.
            answer.summary = std::string(mode == wire::kStepInto ? "step into" : "step over") + " -> " +
                             Hex32(target_.ProgramCounter());
            return answer;
        }
        case wire::SUB_RUN:
            target_.Run();
            answer.summary = "run";
            return answer;
        case wire::SUB_HALT:
            target_.Halt();
            answer.summary = "halt at " + Hex32(target_.ProgramCounter());
            return answer;
        case wire::SUB_SOURCE_OF_ADDRESS: {
            // Get32 needs four bytes, so a shorter parameter must be turned away first.
            if (parameters.size() < 4) return fail(kStatusBadRequest, "source of address without address");
            const std::uint32_t address = wire::Get32(parameters.data());
            std::optional<SourceLocation> location;
            if (!emptySource_) location = target_.SourceOfAddress(address);
            Append32(&answer.fields, location ? static_cast<std::uint32_t>(location->line) : 0u);
            AppendText(&answer.fields, location ? location->file : std::string());
            answer.summary = "source of " + Hex32(address) + " -> " +
                             (location ? location->file + ":" + std::to_string(location->line) : "none");
            return answer;
        }
        case wire::SUB_READ_SELECTION:
            Append32(&answer.fields, static_cast<std::uint32_t>(selection_.line));
            AppendText(&answer.fields, selection_.file);
            answer.summary = "read selection -> " + selection_.file + ":" + std::to_string(selection_.line);
            return answer;
        case wire::SUB_LOOKUP_SYMBOL: {
            auto text = TextParameter(parameters);
            if (!text) return fail(kStatusBadRequest, "symbol without terminator");
            const auto address = target_.LookupSymbol(*text);
            // An unknown symbol is a normal answer too: address 0xFFFFFFFF with size and access 0.
            // A known one carries its address, size 4 and access 1. Either way the reply is 12
            // bytes long.
            Append32(&answer.fields, address ? *address : 0xFFFFFFFFu);
            Append32(&answer.fields, address ? 4u : 0u);  // size
            Append32(&answer.fields, address ? 1u : 0u);  // access: code
            answer.text = *text;
            answer.summary = "look up \"" + *text + "\" -> " + (address ? Hex32(*address) : "unknown");
            return answer;
        }
        default: return fail(kStatusUnknownCall, "unknown target call");
    }
}

void KestrixModel::ExecuteCommandLine(std::string_view line) {
    line = Trim(line);
    const std::size_t blank = line.find_first_of(" \t");
    const std::string_view word = line.substr(0, blank);
    const std::string_view argument = blank == std::string_view::npos ? std::string_view() : Trim(line.substr(blank));

    if (EqualsNoCase(word, "print")) return PrintCommand(argument);
    if (EqualsNoCase(word, "b.s") || EqualsNoCase(word, "b.d") || EqualsNoCase(word, "b.en") ||
        EqualsNoCase(word, "b.dis"))
        return BreakpointCommand(word, argument);
    if (EqualsNoCase(word, "do")) {
        if (argument.empty()) return SetMessage(kMessageError, "do: no script given");
        target_.Start(!scriptHalts_);
        return SetMessage(kMessageOk, "script " + std::string(argument) + " started");
    }
    if (EqualsNoCase(word, "go.up")) {
        if (!argument.empty()) return SetMessage(kMessageError, "Go.Up takes no argument");
        return GoUp();
    }
    if (EqualsNoCase(word, "v.aw")) return WatchCommand(true, argument);
    if (EqualsNoCase(word, "v.dw")) return WatchCommand(false, argument);
    SetMessage(kMessageError, "unknown command");
}

// Understands an empty argument, which sets an empty message, and v.value(NAME). Anything else is
// reported as something it cannot evaluate.
void KestrixModel::PrintCommand(std::string_view argument) {
    if (argument.empty()) return SetMessage(kMessageOk, "");
    constexpr std::string_view kValue = "v.value(";
    // The prefix ends in '(', so a closing ')' at the end must be a further character and the
    // length below cannot go under zero. For "v.value(count)" it is 14 - 8 - 1 = 5, which leaves
    // "count".
    if (StartsWithNoCase(argument, kValue) && argument.back() == ')') {
        const std::string name(Trim(argument.substr(kValue.size(), argument.size() - kValue.size() - 1)));
        if (auto value = target_.Variable(name)) return SetMessage(kMessageOk, *value);
        return SetMessage(kMessageError, "unknown variable '" + name + "'");
    }
    SetMessage(kMessageError, "print: cannot evaluate '" + std::string(argument) + "'");
}

// Serves all four breakpoint commands, which share the location syntax and the error handling. The
// messages repeat the command word as the client spelled it.
void KestrixModel::BreakpointCommand(std::string_view command, std::string_view argument) {
    std::string_view module;
    int line = 0;
    const std::string name(command);
    if (argument.empty()) return SetMessage(kMessageError, name + ": no location given");
    if (!ParseLocation(argument, &module, &line))
        return SetMessage(kMessageError, name + ": bad location '" + std::string(argument) + "'");
    // The target's methods return the reason for a failure, or an empty string on success; `done`
    // is used only in the latter case.
    std::string error;
    std::string done;
    if (EqualsNoCase(command, "b.s")) {
        error = target_.SetBreakpoint(module, line);
        done = "breakpoint set at ";
    } else if (EqualsNoCase(command, "b.d")) {
        error = target_.DeleteBreakpoint(module, line);
        done = "breakpoint deleted at ";
    } else if (EqualsNoCase(command, "b.en")) {
        error = target_.EnableBreakpoint(module, line, true);
        done = "breakpoint enabled at ";
    } else {
        // Only "b.dis" is left here, as ExecuteCommandLine passes no other word.
        error = target_.EnableBreakpoint(module, line, false);
        done = "breakpoint disabled at ";
    }
    if (!error.empty()) return SetMessage(kMessageError, error);
    SetMessage(kMessageOk, done + std::string(argument));
}

void KestrixModel::WatchCommand(bool add, std::string_view argument) {
    // "v.aw %sp NAME": the format word is optional.
    std::string_view name = argument;
    if (!name.empty() && name.front() == '%') {
        // Drops the format word up to the first blank: "%sp speed" leaves "speed". A format word
        // alone leaves nothing and is reported as a missing variable.
        const std::size_t blank = name.find_first_of(" \t");
        name = blank == std::string_view::npos ? std::string_view() : Trim(name.substr(blank));
    }
    const char* command = add ? "v.aw" : "v.dw";
    if (name.empty()) return SetMessage(kMessageError, std::string(command) + ": no variable given");
    const std::string key(name);
    if (add) {
        // The target is not asked whether such a variable exists; any name can be watched.
        watches_.insert(key);
        return SetMessage(kMessageOk, "watch " + key + " added");
    }
    // Removal needs the name exactly as it was added, since the keys are stored without changing
    // case.
    if (!watches_.erase(key)) return SetMessage(kMessageError, "no watch " + key);
    SetMessage(kMessageOk, "watch " + key + " removed");
}

// The state is checked before StepOut so that the message can name the reason; a false result from
// StepOut is then reported as having no caller. Success leaves an empty message.
void KestrixModel::GoUp() {
    if (target_.state() == RunState::kRunning) return SetMessage(kMessageError, "Go.Up: target running");
    if (target_.state() == RunState::kDown) return SetMessage(kMessageError, "Go.Up: target down");
    if (!target_.StepOut()) return SetMessage(kMessageError, "Go.Up: no caller to return to");
    SetMessage(kMessageOk, "");
}

}  // namespace sim
