// What KESTRIX knows and does for its remote calls: the target, the attached device, the message
// area that command lines leave their outcome in, the source view's selection, the watches, and
// the test hooks that bend its answers. It answers one call at a time; it knows nothing of packets.
//
// Not thread-safe: the owner serialises every call.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/wire.h"
#include "sim/target.h"

namespace sim {

// Statuses of the simulator's replies (byte 3 of a reply message).
inline constexpr std::uint8_t kStatusOk = 0;
inline constexpr std::uint8_t kStatusBadDevice = 1;      // attach to a device other than 1
inline constexpr std::uint8_t kStatusTargetRunning = 2;  // a step while the target runs
inline constexpr std::uint8_t kStatusTargetDown = 3;     // a step while the target is down
inline constexpr std::uint8_t kStatusBadRequest = 4;     // parameters missing, text without terminator
inline constexpr std::uint8_t kStatusUnknownCall = 5;    // command or sub-command not known

// Message types KESTRIX leaves.
inline constexpr std::uint16_t kMessageOk = 0;
inline constexpr std::uint16_t kMessageError = wire::kMessageTypeError;

// The longest text the simulator puts into a reply (file names, message texts), so that a reply
// stays well within the 16640-byte message limit.
inline constexpr std::size_t kMaxReplyText = 16000;

struct Message {
    std::uint16_t type = kMessageOk;
    std::string text;
    friend bool operator==(const Message&, const Message&) = default;
};

// The answer to one remote call: status and the result fields (reply bytes from offset 5 on).
struct CallAnswer {
    std::uint8_t status = kStatusOk;
    std::vector<std::uint8_t> fields;
    std::string text;     // the call's text parameter, if it has one
    std::string summary;  // for the record
};

class KestrixModel {
public:
    explicit KestrixModel(TargetSpec spec);
    // A "do" script restarts the target and leaves it halted at its entry instead of running.
    void SetScriptHalts(bool halts) { scriptHalts_ = halts; }

    // Answers one remote call; `parameters` are the request bytes from offset 9 on. Runs it: a
    // call that changes the target changes it here.
    CallAnswer Call(std::uint8_t command, std::uint8_t subCommand, std::span<const std::uint8_t> parameters);
    // Runs one command line as KsxCommand delivers it and leaves its outcome in the message area.
    void ExecuteCommandLine(std::string_view line);

    Target& target() { return target_; }
    const Target& target() const { return target_; }
    const Message& message() const { return message_; }
    const SourceLocation& selection() const { return selection_; }
    const std::set<std::string>& watches() const { return watches_; }
    bool attached() const { return attached_; }

    // ---- Test hooks.
    // Makes read-state report this byte whatever the target does; nothing restores the real state.
    void ForceRunStateByte(std::optional<std::uint8_t> value) { forcedRunState_ = value; }
    std::optional<std::uint8_t> forcedRunStateByte() const { return forcedRunState_; }
    // Makes source-of-address answer an empty file name (line 0) for every address.
    void SetEmptySourceFile(bool on) { emptySource_ = on; }
    void SetSelection(SourceLocation selection) { selection_ = std::move(selection); }
    void SetMessage(Message message) { message_ = std::move(message); }

private:
    void SetMessage(std::uint16_t type, std::string text);
    void BreakpointCommand(std::string_view command, std::string_view argument);
    void PrintCommand(std::string_view argument);
    void WatchCommand(bool add, std::string_view argument);
    void GoUp();

    Target target_;
    Message message_;
    SourceLocation selection_;
    std::set<std::string> watches_;
    bool attached_ = false;
    std::optional<std::uint8_t> forcedRunState_;
    bool scriptHalts_ = false;
    bool emptySource_ = false;
};

}  // namespace sim
