/*
 * Converts narrow strings to UTF-16 and back by way of UTF-8 and single code points. When the
 * locale's charset is UTF-8, the decoder and encoder here do the whole job; for another charset,
 * iconv translates to or from UTF-8 around them. The character-length code asks mbrlen instead,
 * and the cutting code builds on it. Nothing is kept between calls, but the charset is looked up
 * anew each time, so results follow the process's current locale.
 */
#include "platform/codepage.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstring>
#include <cwctype>
#include <locale>
#include <string>

namespace platform {
namespace {

// The narrow charset: the locale's, with the bare "C" locale's ASCII read as UTF-8 so that
// non-ASCII names survive in programs started without a locale.
std::string NarrowCharset() {
    // nl_langinfo reports the locale chosen with setlocale; until the program calls that, it is
    // the "C" locale, whose ASCII names are mapped below.
    const char* cs = nl_langinfo(CODESET);
    std::string name = cs ? cs : "";
    if (name.empty() || name == "ANSI_X3.4-1968" || name == "ASCII" || name == "US-ASCII") return "UTF-8";
    return name;
}

bool IsUtf8() {
    std::string cs = NarrowCharset();
    return cs == "UTF-8" || cs == "utf8" || cs == "UTF8";
}

// Decodes one UTF-8 sequence at s[pos]; returns its length and the code point, or length 1 and
// U+FFFD for an invalid byte.
std::size_t DecodeUtf8(std::string_view s, std::size_t pos, char32_t* cp) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(pos);
    std::size_t n = 0;
    char32_t v = 0;
    if (c < 0x80) {
        *cp = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        // 0xC0 and 0xC1 are left out because they could only begin overlong forms. In the same way
        // 0xF5 and above are refused further down, since they would lie past U+10FFFF.
        n = 2;
        v = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        v = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        v = c & 0x07;
    } else {
        *cp = 0xFFFD;
        return 1;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (pos + n > s.size()) {
        *cp = 0xFFFD;
        return 1;
    }
    for (std::size_t i = 1; i < n; ++i) {
        unsigned char d = b(pos + i);
        if ((d & 0xC0) != 0x80) {
            *cp = 0xFFFD;
            // Only the lead byte is consumed, so decoding resumes at the byte that broke the
            // sequence: E2 41 gives U+FFFD and then 'A', not one lost letter.
            return 1;
        }
        // Each continuation byte adds six bits. For C3 B6, v starts as 3 and becomes (3 << 6) |
        // 0x36 = 0xF6, which is "ö".
        v = (v << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are invalid.
    if ((n == 3 && v < 0x800) || (n == 4 && (v < 0x10000 || v > 0x10FFFF)) || (v >= 0xD800 && v <= 0xDFFF)) {
        *cp = 0xFFFD;
        return 1;
    }
    *cp = v;
    return n;
}

// Does not check v: surrogates would be encoded as they stand. Callers must pass valid code
// points, which Utf8ToUtf32 and WideToNarrow ensure by putting U+FFFD in place of bad input.
void AppendUtf8(std::string& out, char32_t v) {
    if (v < 0x80) {
        out += static_cast<char>(v);
    } else if (v < 0x800) {
        out += static_cast<char>(0xC0 | (v >> 6));
        out += static_cast<char>(0x80 | (v & 0x3F));
    } else if (v < 0x10000) {
        // U+20AC, for example, splits into 2, 0x02 and 0x2C and is written as E2 82 AC.
        out += static_cast<char>(0xE0 | (v >> 12));
        out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (v & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (v >> 18));
        out += static_cast<char>(0x80 | ((v >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (v & 0x3F));
    }
}

std::u32string Utf8ToUtf32(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        i += DecodeUtf8(s, i, &cp);
        out += cp;
    }
    return out;
}

std::string Utf32ToUtf8(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) AppendUtf8(out, c);
    return out;
}

// Converts with iconv, replacing what cannot be converted by `replacement` in the target charset.
std::string IconvConvert(const std::string& from, const std::string& to, std::string_view in,
                         std::string_view replacement, std::size_t inUnit) {
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    // With a charset pair that iconv does not know, the input comes back unconverted.
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
    std::string out;
    char buffer[1024];
    char* src = const_cast<char*>(in.data());
    std::size_t left = in.size();
    while (left > 0) {
        char* dst = buffer;
        std::size_t room = sizeof buffer;
        std::size_t r = iconv(cd, &src, &left, &dst, &room);
        out.append(buffer, static_cast<std::size_t>(dst - buffer));
        if (r == static_cast<std::size_t>(-1)) {
            // A full buffer is no error: iconv has already moved src and left past what it
            // converted, so the next round goes on from there with an empty buffer.
            if (errno == E2BIG) continue;
            out.append(replacement);  // invalid or incomplete input: skip one unit
            std::size_t skip = left < inUnit ? left : inUnit;
            src += skip;
            left -= skip;
        }
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    iconv_close(cd);
    return out;
}

}  // namespace

std::u16string NarrowToWide(std::string_view narrow) {
    std::u32string u32;
    if (IsUtf8()) {
        u32 = Utf8ToUtf32(narrow);
    } else {
        // The replacement is U+FFFD spelled in UTF-8, because it is inserted into iconv's UTF-8
        // output and must survive the decoding that follows.
        u32 = Utf8ToUtf32(IconvConvert(NarrowCharset(), "UTF-8", narrow, "\xEF\xBF\xBD", 1));
    }
    std::u16string out;
    out.reserve(u32.size());
    for (char32_t c : u32) {
        if (c >= 0x10000) {
            // Code points past U+FFFF need a surrogate pair. U+1F600 leaves 0xF600, whose upper
            // ten bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

std::string WideToNarrow(std::u16string_view wide) {
    std::u32string u32;
    u32.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char16_t c = wide[i];
        // A high surrogate counts only with a low one right after it; the length test comes first,
        // so a high surrogate at the very end does not cause a read past the text.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            u32 += static_cast<char32_t>(0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00));
            // The low half is already used; without this step it would be taken for a lone
            // surrogate.
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            u32 += 0xFFFD;  // lone surrogate
        } else {
            u32 += c;
        }
    }
    std::string utf8 = Utf32ToUtf8(u32);
    if (IsUtf8()) return utf8;
    return IconvConvert("UTF-8", NarrowCharset(), utf8, "?", 1);
}

std::string SanitizeNarrow(std::string_view narrow) {
    // The round trip does the cleaning: valid characters are encoded back to the same bytes, and
    // each invalid byte comes out as U+FFFD.
    if (IsUtf8()) return Utf32ToUtf8(Utf8ToUtf32(narrow));
    std::string cs = NarrowCharset();
    return IconvConvert("UTF-8", cs, IconvConvert(cs, "UTF-8", narrow, "\xEF\xBF\xBD", 1), "?", 1);
}

std::size_t CharLength(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return 0;
    if (IsUtf8()) {
        char32_t cp;
        return DecodeUtf8(text, pos, &cp);
    }
    // A fresh state for each call means that pos must be the start of a character; nothing is
    // remembered from earlier bytes.
    std::mbstate_t state{};
    std::size_t n = std::mbrlen(text.data() + pos, text.size() - pos, &state);
    // mbrlen gives 0 for a NUL, -1 for an invalid sequence and -2 for an incomplete one. Counting
    // these as one byte keeps callers that step by the result from standing still or leaping past
    // the end.
    if (n == 0 || n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) return 1;
    return n;
}

std::string CutAtCharBoundary(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    std::size_t end = 0;
    // Walks from the start, since a boundary cannot be told from a single byte in every charset.
    // With "aö" and a limit of 2, "a" ends at 1 and "ö" would end at 3, so "a" is returned.
    while (end < text.size()) {
        std::size_t n = CharLength(text, end);
        if (end + n > maxBytes) break;
        end += n;
    }
    return std::string(text.substr(0, end));
}

std::string LowerCaseNarrow(std::string_view text) {
    std::u16string wide = NarrowToWide(text);
    std::u32string u32;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char16_t c = wide[i];
        // The second unit needs no check, because NarrowToWide writes surrogates only as complete
        // pairs.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size()) {
            u32 += static_cast<char32_t>(0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00));
            ++i;
        } else {
            u32 += c;
        }
    }
    for (char32_t& c : u32) {
        if (c < 0x80) {
            // ASCII bypasses towlower so that the locale cannot alter it; a Turkish locale may map
            // 'I' to a dotless i.
            if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
        } else {
            // The two steps do not add up: if towlower turns 0xD6 into 0xF6, the result is already
            // outside the range tested next. 0xD7 is the multiplication sign and has no lower
            // case.
            c = static_cast<char32_t>(std::towlower(static_cast<wint_t>(c)));
            // towlower depends on the C locale's LC_CTYPE; Latin-1 capitals are handled without it.
            if (c >= 0xC0 && c <= 0xDE && c != 0xD7) c += 0x20;
        }
    }
    std::u16string back;
    for (char32_t c : u32) {
        if (c >= 0x10000) {
            c -= 0x10000;
            back += static_cast<char16_t>(0xD800 + (c >> 10));
            back += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            back += static_cast<char16_t>(c);
        }
    }
    return WideToNarrow(back);
}

}  // namespace platform
