#include "sim/faults.h"

#include <cstdio>
#include <vector>

#include "platform/number_text.h"

namespace sim {

namespace {

struct Name {
    Fault::Kind kind;
    const char* text;
};
constexpr Name kNames[] = {
    {Fault::Kind::kDrop, "drop"},
    {Fault::Kind::kLoss, "loss"},
    {Fault::Kind::kDuplicate, "duplicate"},
    {Fault::Kind::kReorder, "reorder"},
    {Fault::Kind::kBusy, "busy"},
    {Fault::Kind::kWrongId, "wrong-id"},
    {Fault::Kind::kStaleToggle, "stale-toggle"},
    {Fault::Kind::kDelay, "delay"},
    {Fault::Kind::kSilent, "silent"},
    {Fault::Kind::kSilentAfter, "silent-after"},
    {Fault::Kind::kRestartAfter, "restart-after"},
    {Fault::Kind::kRefuse, "refuse"},
    {Fault::Kind::kLate, "late"},
    {Fault::Kind::kKeepQueue, "keep-queue"},
    {Fault::Kind::kRenumber, "renumber"},
    {Fault::Kind::kOtherPort, "other-port"},
};

const char* NameOf(Fault::Kind kind) {
    for (const Name& name : kNames)
        if (name.kind == kind) return name.text;
    return "?";
}

bool ParseUnsigned(std::string_view text, unsigned* value) {
    return platform::ParseInteger(text, value, platform::NumberBase::kDecimal);
}

bool ParseShare(std::string_view text, double* value) {
    // Digits with at most one dot; no exponent, no sign.
    std::string copy(text);
    // This filter is needed because strtod alone would also take signs, exponents, leading blanks,
    // "inf" and "nan".
    if (copy.empty() || copy.find_first_not_of("0123456789.") != std::string::npos) return false;
    char* end = nullptr;
    *value = std::strtod(copy.c_str(), &end);
    // The whole text must be used up: for "1.2.3" strtod stops after "1.2", and for "." it
    // converts nothing, so both are refused. ".5" passes as 0.5, while "1.5" fails the upper
    // bound.
    return end == copy.c_str() + copy.size() && *value >= 0 && *value <= 1;
}

// Takes one number off the front of the text in each round. On failure the bytes read so far stay
// in *holder, so the caller has to discard it, as ParseFault does with its whole fault.
bool ParseHolder(std::string_view text, std::array<std::uint8_t, 4>* holder) {
    for (int i = 0; i < 4; ++i) {
        const std::size_t dot = text.find('.');
        // The first three numbers must be followed by a dot and the fourth must not. "1.2.3" fails
        // at i = 2 for want of a dot, "1.2.3.4.5" at i = 3 because one is left over.
        if ((i < 3) != (dot != std::string_view::npos)) return false;
        unsigned value = 0;
        if (!ParseUnsigned(text.substr(0, dot), &value) || value > 255) return false;
        (*holder)[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    }
    return true;
}

// The parts are views into `text` and live no longer than its storage. There is one part more than
// there are separators, so even an empty text gives one empty part, and "a," gives "a" and an
// empty one.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return parts;
}

}  // namespace

Fault Fault::Drop(unsigned every) {
    Fault f;
    f.kind = Kind::kDrop;
    f.every = every ? every : 1;
    return f;
}
Fault Fault::Loss(double share, std::uint32_t seed) {
    Fault f;
    f.kind = Kind::kLoss;
    f.share = share;
    f.seed = seed;
    return f;
}
Fault Fault::Duplicate(unsigned every) {
    Fault f;
    f.kind = Kind::kDuplicate;
    f.every = every ? every : 1;
    return f;
}
Fault Fault::Reorder(unsigned every) {
    Fault f;
    f.kind = Kind::kReorder;
    f.every = every ? every : 1;
    return f;
}
Fault Fault::Busy(unsigned replies) {
    Fault f;
    f.kind = Kind::kBusy;
    f.count = replies;
    return f;
}
Fault Fault::WrongId() {
    Fault f;
    f.kind = Kind::kWrongId;
    return f;
}
Fault Fault::StaleToggle() {
    Fault f;
    f.kind = Kind::kStaleToggle;
    return f;
}
Fault Fault::Delay(unsigned milliseconds) {
    Fault f;
    f.kind = Kind::kDelay;
    f.count = milliseconds;
    return f;
}
Fault Fault::Silent() {
    Fault f;
    f.kind = Kind::kSilent;
    return f;
}
Fault Fault::SilentAfter(unsigned calls) {
    Fault f;
    f.kind = Kind::kSilentAfter;
    f.count = calls;
    return f;
}
Fault Fault::RestartAfter(unsigned calls) {
    Fault f;
    f.kind = Kind::kRestartAfter;
    f.count = calls;
    return f;
}
Fault Fault::Refuse(std::array<std::uint8_t, 4> holder) {
    Fault f;
    f.kind = Kind::kRefuse;
    f.holder = holder;
    return f;
}
Fault Fault::Late(unsigned milliseconds) {
    Fault f;
    f.kind = Kind::kLate;
    f.count = milliseconds;
    return f;
}
Fault Fault::KeepQueue() {
    Fault f;
    f.kind = Kind::kKeepQueue;
    return f;
}
Fault Fault::Renumber(unsigned by) {
    Fault f;
    f.kind = Kind::kRenumber;
    f.count = by;
    return f;
}
Fault Fault::OtherPort() {
    Fault f;
    f.kind = Kind::kOtherPort;
    return f;
}

std::string Fault::ToSpec() const {
    std::string spec = NameOf(kind);
    switch (kind) {
        case Kind::kDrop:
        case Kind::kDuplicate:
        case Kind::kReorder: spec += "=" + std::to_string(every); break;
        case Kind::kLoss: {
            char text[32];
            std::snprintf(text, sizeof text, "=%g,seed=%u", share, static_cast<unsigned>(seed));
            spec += text;
            break;
        }
        case Kind::kBusy:
        case Kind::kDelay:
        case Kind::kLate:
        case Kind::kRenumber:
        case Kind::kSilentAfter:
        case Kind::kRestartAfter: spec += "=" + std::to_string(count); break;
        case Kind::kRefuse:
            spec += "=" + std::to_string(holder[0]) + "." + std::to_string(holder[1]) + "." +
                    std::to_string(holder[2]) + "." + std::to_string(holder[3]);
            break;
        case Kind::kWrongId:
        case Kind::kStaleToggle:
        case Kind::kSilent:
        case Kind::kKeepQueue:
        case Kind::kOtherPort: break;
    }
    if (calls) spec += ",calls=" + std::to_string(calls);
    if (after) spec += ",after=" + std::to_string(after);
    return spec;
}

std::optional<Fault> ParseFault(std::string_view spec, std::string* error) {
    auto fail = [&](const std::string& reason) -> std::optional<Fault> {
        if (error) *error = "bad fault '" + std::string(spec) + "': " + reason;
        return std::nullopt;
    };
    const auto parts = Split(spec, ',');
    const std::string_view head = parts[0];
    const std::size_t equals = head.find('=');
    const std::string_view name = head.substr(0, equals);
    const bool hasValue = equals != std::string_view::npos;
    const std::string_view value = hasValue ? head.substr(equals + 1) : std::string_view();

    Fault fault;
    bool found = false;
    for (const Name& known : kNames) {
        if (name == known.text) {
            fault.kind = known.kind;
            found = true;
        }
    }
    if (!found) return fail("unknown fault");

    using Kind = Fault::Kind;
    unsigned number = 0;
    switch (fault.kind) {
        case Kind::kDrop:
            if (!ParseUnsigned(value, &number) || number == 0) return fail("drop needs =N with N >= 1");
            fault.every = number;
            break;
        case Kind::kDuplicate:
        case Kind::kReorder:
            if (hasValue && (!ParseUnsigned(value, &number) || number == 0))
                return fail(std::string(name) + " takes =N with N >= 1");
            fault.every = hasValue ? number : 1;
            break;
        case Kind::kLoss:
            if (!ParseShare(value, &fault.share)) return fail("loss needs =P with 0 <= P <= 1");
            break;
        case Kind::kBusy:
        case Kind::kDelay:
        case Kind::kLate:
        case Kind::kRenumber:
        case Kind::kSilentAfter:
        case Kind::kRestartAfter:
            if (!ParseUnsigned(value, &number)) return fail(std::string(name) + " needs =N");
            fault.count = number;
            break;
        case Kind::kRefuse:
            if (!ParseHolder(value, &fault.holder)) return fail("refuse needs =A.B.C.D");
            break;
        case Kind::kWrongId:
        case Kind::kStaleToggle:
        case Kind::kSilent:
        case Kind::kKeepQueue:
        case Kind::kOtherPort:
            if (hasValue) return fail(std::string(name) + " takes no value");
            break;
    }
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string_view option = parts[i];
        if (option.substr(0, 5) == "seed=" && fault.kind == Kind::kLoss) {
            unsigned seed = 0;
            if (!ParseUnsigned(option.substr(5), &seed)) return fail("seed needs a number");
            fault.seed = seed;
        } else if (option.substr(0, 6) == "calls=" && fault.kind != Kind::kSilent && fault.kind != Kind::kSilentAfter &&
                   fault.kind != Kind::kRestartAfter && fault.kind != Kind::kKeepQueue &&
                   fault.kind != Kind::kRenumber && fault.kind != Kind::kOtherPort) {
            if (!ParseUnsigned(option.substr(6), &number) || number == 0) return fail("calls needs N >= 1");
            fault.calls = number;
        } else if (option.substr(0, 6) == "after=" && fault.kind != Kind::kSilent && fault.kind != Kind::kSilentAfter &&
                   fault.kind != Kind::kRestartAfter && fault.kind != Kind::kKeepQueue &&
                   fault.kind != Kind::kRenumber && fault.kind != Kind::kOtherPort && fault.kind != Kind::kRefuse) {
            if (!ParseUnsigned(option.substr(6), &number)) return fail("after needs a number");
            fault.after = number;
        } else {
            return fail("unknown option '" + std::string(option) + "'");
        }
    }
    return fault;
}

const char* FaultHelpText() {
    return "Faults (--fault SPEC, repeatable):\n"
           "  drop=N              drop every Nth reply packet\n"
           "  loss=P[,seed=S]     drop each reply packet with probability P (0..1)\n"
           "  duplicate[=N]       send every Nth reply packet twice (default: every packet)\n"
           "  reorder[=N]         send the packets of every Nth multi-packet reply in reverse order\n"
           "  busy=K              K busy replies (status 254) before each answer\n"
           "  wrong-id            a reply with the previous message id before each answer\n"
           "  stale-toggle        first answer repeats the previous toggle; the resent request\n"
           "                      gets the real answer\n"
           "  delay=MS            wait MS milliseconds before each answer\n"
           "  silent              answer nothing\n"
           "  silent-after=N      answer N remote calls, then nothing\n"
           "  restart-after=N     answer N remote calls, then forget the client (new packet numbers)\n"
           "  refuse=A.B.C.D      refuse connections, naming A.B.C.D as the holder\n"
           "                      (0.0.0.0 access refused, 1.1.1.1..1.1.1.4 a local interface)\n"
           "  late=MS             hold each answer MS milliseconds, past the client's wait, then\n"
           "                      send it; later work (syncs too) is answered behind it, in order\n"
           "  keep-queue          a sync keeps the answers still queued; its reply goes behind them\n"
           "  renumber=N          every sync moves the reply numbering on by N\n"
           "  other-port          answer from another port of the same address\n"
           "  Add ,calls=M to drop, loss, duplicate, reorder, busy, wrong-id, stale-toggle, delay or\n"
           "  late to limit it to the next M remote calls (refuse: the next M connection requests),\n"
           "  and ,after=N to let N calls pass first.\n";
}

}  // namespace sim
