// Conversions between the program's narrow texts and UTF-16. Narrow texts are in the locale's
// charset (UTF-8 in practice; the plain "C" locale's ASCII is treated as UTF-8), the stand-in for
// the ANSI code page. Conversions never fail on bad input: bytes or code units that are not valid
// are replaced (U+FFFD, or '?' in a charset that cannot hold it).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

std::u16string NarrowToWide(std::string_view narrow);
std::string WideToNarrow(std::u16string_view wide);

// Replaces byte sequences that are not valid in the narrow charset, keeping the rest unchanged.
std::string SanitizeNarrow(std::string_view narrow);

// The longest prefix of `text` of at most `maxBytes` bytes that does not end inside a multibyte
// character.
std::string CutAtCharBoundary(std::string_view text, std::size_t maxBytes);

// Length in bytes of the character that starts at text[pos] (at least 1, never past the end).
std::size_t CharLength(std::string_view text, std::size_t pos);

// Lower-cases whole characters (so "MOTÖR" gives "motör").
std::string LowerCaseNarrow(std::string_view text);

}  // namespace platform
