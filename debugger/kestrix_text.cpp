#include "debugger/kestrix_text.h"

#include "platform/codepage.h"

namespace debugger {

std::string FitReceivedText(std::string_view text, std::size_t room) {
    // Sanitise first: a replacement character may be longer than the bytes it replaces.
    return platform::CutAtCharBoundary(platform::SanitizeNarrow(text), room);
}

}  // namespace debugger
