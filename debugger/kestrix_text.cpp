#include "debugger/kestrix_text.h"

#include "link/ksx.h"
#include "platform/c_escape.h"
#include "platform/codepage.h"

namespace debugger {

std::string FitReceivedText(std::string_view text, std::size_t room) {
    // Sanitise first: a replacement character may be longer than the bytes it replaces.
    return platform::CutAtCharBoundary(platform::SanitizeNarrow(text), room);
}

std::string Shown(std::string_view text) { return platform::EscapeControlBytes(text); }

std::string WhyNoAnswer(int result, std::string_view commandLine) {
    switch (result) {
        case KSX_TEXT_TOO_LONG:
            return "the command line is " + std::to_string(commandLine.size()) + " bytes long, KESTRIX takes at most " +
                   std::to_string(wire::kMaxTextParam);
        case KSX_TEXT_NOT_SENDABLE: return "the command line holds a control character";
        case KSX_NOT_SENT: return "the command line could not be sent (" + std::to_string(result) + ")";
        case KSX_NO_REPLY: return "KESTRIX did not answer (" + std::to_string(result) + ")";
        default: return "KESTRIX reported " + std::to_string(result);
    }
}

}  // namespace debugger
