// Whole-text integers for command lines and text formats: decimal, or hexadecimal after "0x" or
// "0X" where the caller allows it; a sign only where the range has negative numbers. Nothing else
// may stand in the text (no blanks, no exponent). Pure functions; any thread.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

namespace platform {

enum class NumberBase { kDecimal, kDecimalOrHex };

// The number the whole of `text` spells, when it lies in [low, high]; nothing otherwise.
std::optional<std::int64_t> ParseInteger(std::string_view text, std::int64_t low, std::int64_t high,
                                         NumberBase base = NumberBase::kDecimalOrHex);

// The same, into an integer type of the caller's, over the whole range of that type unless
// narrowed; false and *value untouched when the text is not such a number.
template <typename T>
bool ParseInteger(std::string_view text, T* value, NumberBase base = NumberBase::kDecimalOrHex) {
    static_assert(sizeof(T) <= 4 || std::is_signed_v<T>, "use the range form for wider unsigned types");
    const auto number = ParseInteger(text, static_cast<std::int64_t>(std::numeric_limits<T>::min()),
                                     static_cast<std::int64_t>(std::numeric_limits<T>::max()), base);
    if (!number) return false;
    *value = static_cast<T>(*number);
    return true;
}

}  // namespace platform
