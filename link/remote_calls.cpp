// The remote calls: request messages, the exchange with KESTRIX over the link, and the result fields.
#include <algorithm>
#include <cstring>

#include "link/ksx_context_impl.h"
#include "link/link_log.h"

namespace ksx {
namespace {

constexpr int kMaxCountedReplies = 5;
constexpr int kSyncAttempts = 4;
constexpr std::size_t kReplyArea = wire::kMaxMessage;

KsxContext::Impl& State() { return KsxContext::Current().impl(); }

// The reply message area of the reply record.
std::uint8_t* Reply(KsxContext::Impl& s) { return s.reply.data() + 2; }

std::uint16_t RunLink(KsxContext::Impl& s, std::span<const std::uint8_t> request, std::span<std::uint8_t> result) {
    s.link.Request(request, result);
    return wire::Get16(result.data());
}

std::uint16_t SimpleOperation(KsxContext::Impl& s, std::uint8_t operation) {
    std::array<std::uint8_t, 3> request{1, 0, operation};
    std::array<std::uint8_t, 2> result{};
    return RunLink(s, request, result);
}

// Sends the request message held in the request record.
std::uint16_t TransmitRequest(KsxContext::Impl& s) {
    std::array<std::uint8_t, 2> result{};
    const std::size_t length = wire::Get16(s.request.data()) - 1u;
    return RunLink(s, {s.request.data(), 3 + length}, result);
}

// Sets the numbers anew; a toggle remembered from before would make the next reply look repeated.
bool SynchronisationStep(KsxContext::Impl& s) {
    for (int i = 0; i < kSyncAttempts; ++i) {
        if (SimpleOperation(s, wire::LINK_SYNC) == 1) {
            s.lastToggle = -1;
            return true;
        }
    }
    return false;
}

// One synchronisation after a lost or late reply; a success is counted and logged.
bool SynchroniseAgain(KsxContext::Impl& s) {
    if (WaitsInterrupted() || !SynchronisationStep(s)) return false;
    ++s.resynchronisations;
    WriteLinkLog("link: synchronised again after a lost reply");
    return true;
}

// After a receive that failed (a reply lost, late or cut off): the numbers of both sides are set
// anew at once, so that the next call is answered. Nothing is sent again: the request that lost its
// reply may not be repeatable (a step, a run). The synchronisation takes whatever numbers KESTRIX
// sets. When it gets no answer, KESTRIX may still be busy with the late reply: the next call tries
// once more before it sends (SettleOwedResync); only when that fails too is the session lost.
void Resynchronise(KsxContext::Impl& s) {
    if (WaitsInterrupted()) {  // the program is ending: no answer could be awaited
        s.sessionLost = true;
        return;
    }
    s.resyncOwed = !SynchroniseAgain(s);
}

// Before a call is sent: the synchronisation a failed one could not make. False: the session is lost.
bool SettleOwedResync(KsxContext::Impl& s) {
    if (!s.resyncOwed) return true;
    s.resyncOwed = false;
    if (SynchroniseAgain(s)) return true;
    s.sessionLost = true;
    if (!WaitsInterrupted()) WriteLinkLog("link: no answer to synchronisation after a lost reply; session lost");
    return false;
}

// A text output: the reply from `offset` up to the first zero byte or the end of the reply area.
std::string TextAt(KsxContext::Impl& s, std::size_t offset) {
    const char* begin = reinterpret_cast<const char*>(Reply(s)) + offset;
    return std::string(begin, strnlen(begin, kReplyArea - offset));
}

// A text parameter as the C string it stands for: up to its first zero byte.
std::string_view AsCText(std::string_view text) { return text.substr(0, text.find('\0')); }

// One exchange: builds the request message, sends it and awaits the reply it answers. Returns the
// status KESTRIX reported, or -1 / -2.
int Exchange(std::uint8_t sizeByte, std::uint8_t command, std::uint8_t sub, std::span<const std::uint8_t> params) {
    KsxContext::Impl& s = State();
    if (s.sessionLost || !SettleOwedResync(s)) return KSX_NO_REPLY;
    ++s.messageId;
    const std::size_t padded = params.size() + (params.size() & 1u);
    const std::size_t length = wire::kReqHeader + padded;
    wire::Put16(s.request.data(), static_cast<std::uint16_t>(length + 1));
    s.request[2] = wire::LINK_TRANSMIT;
    std::uint8_t* message = s.request.data() + 3;
    std::fill_n(message, length, std::uint8_t{0});
    message[wire::kReqOffSize] = sizeByte;
    message[wire::kReqOffCommand] = command;
    message[wire::kReqOffSub] = sub;
    message[wire::kReqOffId] = s.messageId;
    if (!params.empty()) std::memcpy(message + wire::kReqOffParams, params.data(), params.size());

    if (TransmitRequest(s) == 0) return KSX_NOT_SENT;

    std::array<std::uint8_t, 3> receive{1, 0, wire::LINK_RECEIVE};
    std::uint8_t* reply = Reply(s);
    int counted = 0;
    while (counted < kMaxCountedReplies) {
        reply[0] = reply[1] = reply[2] = 0xFF;
        const std::uint16_t replyLength = RunLink(s, receive, s.reply);
        if (replyLength == 0) {
            Resynchronise(s);
            return KSX_NO_REPLY;
        }
        if (replyLength <= wire::kRepOffId) {
            // Too short to carry a status and an id: what the record holds there is an older reply's.
            ++counted;
            continue;
        }
        if (reply[wire::kRepOffStatus] == wire::kStatusBusy) {
            s.lastToggle = -1;
            continue;
        }
        if (reply[wire::kRepOffId] != s.messageId) {
            ++counted;
            continue;
        }
        const std::uint8_t flags = reply[wire::kRepOffFlags];
        const int toggle = flags & wire::kToggleBit;
        if ((flags & wire::kToggleValid) != 0 && toggle == s.lastToggle) {
            // KESTRIX answered with the toggle of the previous reply: it takes this for a repeat.
            ++counted;
            if (TransmitRequest(s) == 0) SynchronisationStep(s);
            continue;
        }
        s.lastToggle = toggle;
        return reply[wire::kRepOffStatus];
    }
    return KSX_NO_REPLY;
}

int Exchange(std::uint8_t sizeByte, std::uint8_t command, std::uint8_t sub) {
    return Exchange(sizeByte, command, sub, {});
}

bool HoldsControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// An exchange with a text parameter (text and its zero byte). A command line is one line of plain
// text: one with a control character is not sent.
int TextExchange(std::uint8_t command, std::uint8_t sub, std::string_view text, bool commandLine = false) {
    text = AsCText(text);
    if (text.size() > wire::kMaxTextParam) return KSX_TEXT_TOO_LONG;
    if (commandLine && HoldsControlCharacter(text)) return KSX_TEXT_NOT_SENDABLE;
    std::array<std::uint8_t, wire::kMaxTextParam + 1> params{};
    std::memcpy(params.data(), text.data(), text.size());
    const auto sizeByte = static_cast<std::uint8_t>(text.size() + 3);
    return Exchange(sizeByte, command, sub, {params.data(), text.size() + 1});
}

}  // namespace
}  // namespace ksx

using ksx::KsxContext;

int KsxSetOption(std::string_view key, std::string_view value) {
    KsxContext::Impl& s = ksx::State();
    const std::string text = std::string(key) + std::string(value);
    if (s.setup.size() < text.size() + 4) s.setup.resize(text.size() + 4);
    wire::Put16(s.setup.data(), static_cast<std::uint16_t>(std::min<std::size_t>(text.size() + 2, 0xFFFF)));
    s.setup[2] = wire::LINK_CONFIG;
    std::memcpy(s.setup.data() + 3, text.data(), text.size());
    s.setup[3 + text.size()] = 0;
    return ksx::RunLink(s, s.setup, s.setup) == 0 ? KSX_OK : KSX_NO_REPLY;
}

int KsxInit() {
    KsxContext::Impl& s = ksx::State();
    if (!s.initialised) {
        wire::Put16(s.setup.data(), 1);
        s.setup[2] = wire::LINK_OPEN;
        if (ksx::RunLink(s, s.setup, s.setup) != 0) {
            const char* text = reinterpret_cast<const char*>(s.setup.data() + 2);
            s.linkErrorText.assign(text, strnlen(text, s.setup.size() - 2));
            return KSX_NO_REPLY;
        }
    }
    s.linkErrorText.clear();
    s.initialised = true;
    s.lastToggle = -1;
    s.resyncOwed = false;
    if (!ksx::SynchronisationStep(s)) return KSX_NO_REPLY;
    s.sessionLost = false;
    return KSX_OK;
}

int KsxClose() {
    KsxContext::Impl& s = ksx::State();
    if (s.initialised) {
        wire::Put16(s.setup.data(), 2);
        s.setup[2] = wire::LINK_CLOSE;
        s.setup[3] = 0;
        ksx::RunLink(s, s.setup, s.setup);
    }
    s.initialised = false;
    s.sessionLost = false;
    s.resyncOwed = false;
    return KSX_OK;
}

int KsxAttach(std::uint8_t device) { return ksx::Exchange(2, wire::CMD_ATTACH, device); }

int KsxReadState(int* state) {
    const int result = ksx::Exchange(2, wire::CMD_TARGET, wire::SUB_READ_STATE);
    if (result >= 0 && state) *state = ksx::Reply(ksx::State())[wire::kRepState];
    return result;
}

int KsxReadProgramCounter(std::uint32_t* pc) {
    const int result = ksx::Exchange(2, wire::CMD_TARGET, wire::SUB_READ_PC);
    if (result >= 0 && pc) *pc = wire::Get32(ksx::Reply(ksx::State()) + wire::kRepPc);
    return result;
}

int KsxSingleStep(std::uint8_t mode) {
    const std::array<std::uint8_t, 2> params{mode, 0};
    return ksx::Exchange(2, wire::CMD_TARGET, wire::SUB_SINGLE_STEP, params);
}

int KsxRunTarget() { return ksx::Exchange(2, wire::CMD_TARGET, wire::SUB_RUN); }

int KsxHaltTarget() { return ksx::Exchange(2, wire::CMD_TARGET, wire::SUB_HALT); }

int KsxCommand(std::string_view commandLine) {
    return ksx::TextExchange(wire::CMD_COMMAND, wire::SUB_COMMAND_LINE, commandLine, true);
}

int KsxReadMessage(std::string* text, std::uint16_t* type) {
    const int result = ksx::Exchange(2, wire::CMD_MESSAGE, wire::SUB_READ_MESSAGE);
    if (result >= 0) {
        auto& s = ksx::State();
        if (type) *type = wire::Get16(ksx::Reply(s) + wire::kRepMsgType);
        if (text) *text = ksx::TextAt(s, wire::kRepMsgText);
    }
    return result;
}

int KsxLookupSymbol(std::string_view symbol, std::uint32_t* address, std::uint32_t* size, std::uint32_t* access) {
    const int result = ksx::TextExchange(wire::CMD_TARGET, wire::SUB_LOOKUP_SYMBOL, symbol);
    if (result >= 0) {
        const std::uint8_t* reply = ksx::Reply(ksx::State());
        if (address) *address = wire::Get32(reply + wire::kRepSymAddress);
        if (size) *size = wire::Get32(reply + wire::kRepSymSize);
        if (access) *access = wire::Get32(reply + wire::kRepSymAccess);
    }
    return result;
}

int KsxSourceOfAddress(std::uint32_t address, std::string* file, std::int32_t* line) {
    std::array<std::uint8_t, 4> params{};
    wire::Put32(params.data(), address);
    const int result = ksx::Exchange(6, wire::CMD_TARGET, wire::SUB_SOURCE_OF_ADDRESS, params);
    if (result >= 0) {
        auto& s = ksx::State();
        if (line) *line = static_cast<std::int32_t>(wire::Get32(ksx::Reply(s) + wire::kRepSrcLine));
        if (file) *file = ksx::TextAt(s, wire::kRepSrcFile);
    }
    return result;
}

int KsxReadSelection(std::string* file, std::int32_t* line) {
    const int result = ksx::Exchange(2, wire::CMD_TARGET, wire::SUB_READ_SELECTION);
    if (result >= 0) {
        auto& s = ksx::State();
        if (line) *line = static_cast<std::int32_t>(wire::Get32(ksx::Reply(s) + wire::kRepSrcLine));
        if (file) *file = ksx::TextAt(s, wire::kRepSrcFile);
    }
    return result;
}

int KsxPollNotification(std::int32_t argument) {
    KsxContext::Impl& s = ksx::State();
    std::array<std::uint8_t, wire::kMaxPacketLength> datagram{};
    const auto length = s.link.PollDatagram(datagram);
    if (!length || *length < 2) return KSX_OK;
    if (datagram[wire::kOffType] != wire::PKT_NOTIFY || datagram[wire::kOffFlag] != 0) return KSX_OK;
    int state = -1;
    if (KsxReadState(&state) >= 0 && state == wire::kRunStateStopped) {
        // Copied first: the callback may replace itself.
        const auto callback = s.notificationCallback;
        if (callback) callback(argument);
    }
    return KSX_OK;
}

std::uint64_t ksx::Resynchronisations() { return ksx::State().resynchronisations; }

bool ksx::ResynchronisationOwed() { return ksx::State().resyncOwed; }

std::string KsxLinkErrorText() { return ksx::State().linkErrorText; }

void KsxSetNotificationCallback(std::function<void(std::int32_t)> callback) {
    ksx::State().notificationCallback = std::move(callback);
}
