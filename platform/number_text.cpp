/*
 * Turns a text into a magnitude digit by digit, then applies the sign and checks the range last.
 */
#include "platform/number_text.h"

namespace platform {

std::optional<std::int64_t> ParseInteger(std::string_view text, std::int64_t low, std::int64_t high, NumberBase base) {
    bool negative = false;
    // With low at 0 or above the sign stays in the text, and the digit loop rejects it.
    if (low < 0 && !text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    unsigned radix = 10;
    // A bare "0x" stays decimal and fails at the 'x'.
    if (base == NumberBase::kDecimalOrHex && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        radix = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    // The magnitude may reach 2^63 (for the lowest int64); anything beyond cannot lie in range.
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
    std::uint64_t magnitude = 0;
    for (const char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (radix == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (radix == 16 && c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        // Tested before multiplying, so magnitude never passes 2^63. In decimal,
        // 922337203685477580 followed by 8 gives exactly 2^63; followed by 9 the bound is
        // 922337203685477579 and the text is refused.
        if (magnitude > (kLimit - digit) / radix) return std::nullopt;
        magnitude = magnitude * radix + digit;
    }
    std::int64_t value;
    if (negative)
        value = magnitude == kLimit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
    else if (magnitude == kLimit)
        return std::nullopt;
    else
        value = static_cast<std::int64_t>(magnitude);
    if (value < low || value > high) return std::nullopt;
    return value;
}

}  // namespace platform
