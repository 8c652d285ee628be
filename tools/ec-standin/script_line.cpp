/*
 * Turns one line of script text into a ScriptCommand, and a name with its arguments back into
 * text. ParseScriptLine drops a trailing carriage return and sets blank and comment lines aside,
 * Tokenize splits the rest into words and quoted texts while decoding escapes, and the first word
 * then decides how the remaining tokens are checked. Event and method names are looked up in the
 * bus tables, and an event's signature decides which arguments must be numbers. No state is kept
 * between calls; a bad line is reported as false plus a message through the caller's pointer.
 */
#include "tools/ec-standin/script_line.h"

#include <cstdint>
#include <cstdio>
#include <limits>

#include "editor/bus/ec_debug_bus_names.h"
#include "platform/c_escape.h"
#include "platform/number_text.h"

namespace ecstandin {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Returns -1 for anything but a hexadecimal digit, so callers test for a negative result before
// they use the value.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Expects a code point already checked by the caller: surrogates and values above 0x10FFFF would
// be encoded without complaint. For example, U+00F6 takes the two-byte branch and gives 0xC0 | 3 =
// 0xC3, then 0x80 | 0x36 = 0xB6.
void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Well-formed UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t extra;
        std::uint32_t cp;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            cp = b & 0x07;
        } else {
            return false;
        }
        // The last continuation byte sits at i + extra, so that index must lie inside the text. A
        // lone 0xC3 at the end gives 1 >= 1 and is refused before the loop could read past the
        // view.
        if (i + extra >= s.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // The lead byte alone cannot rule these out: E0 80 80 decodes to 0, an overlong form, and
        // F4 90 80 80 decodes to 0x110000, just past the last code point.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// Keeps whether the text was quoted, because quotes change the meaning: a quoted token is never
// accepted as a command, a method name or a number, and an empty text can only come from quotes.
struct Token {
    std::string text;
    bool quoted = false;
};

// Reads the escape after a backslash at line[i] (i points past the backslash); appends its bytes.
bool ReadEscape(std::string_view line, std::size_t& i, std::string& out, std::string* error) {
    if (i >= line.size()) {
        *error = "backslash at the end of the line";
        return false;
    }
    const char c = line[i++];
    switch (c) {
        case '"': out += '"'; return true;
        case '\\': out += '\\'; return true;
        case '\'': out += '\''; return true;
        case '?': out += '?'; return true;
        case 'a': out += '\a'; return true;
        case 'b': out += '\b'; return true;
        case 'f': out += '\f'; return true;
        case 'n': out += '\n'; return true;
        case 'r': out += '\r'; return true;
        case 't': out += '\t'; return true;
        case 'v': out += '\v'; return true;
        default: break;
    }
    if (c >= '0' && c <= '7') {
        unsigned value = static_cast<unsigned>(c - '0');
        // Takes at most two more digits, so \1012 is the byte 0101 ('A') followed by the character
        // 2. Three digits can reach 0777, hence the range check after the loop.
        for (int k = 0; k < 2 && i < line.size() && line[i] >= '0' && line[i] <= '7'; ++k)
            value = value * 8 + static_cast<unsigned>(line[i++] - '0');
        if (value > 0xFF) {
            *error = "octal escape above \\377";
            return false;
        }
        out += static_cast<char>(value);
        return true;
    }
    if (c == 'x') {
        unsigned value = 0;
        int digits = 0;
        // Stops after two digits, unlike C, where \x takes as many as follow: \x41B is 'A' and
        // then 'B'. The result is a raw byte, not a code point, so \xC3\xB6 together spell one
        // character.
        while (digits < 2 && i < line.size() && HexValue(line[i]) >= 0) {
            value = value * 16 + static_cast<unsigned>(HexValue(line[i++]));
            ++digits;
        }
        if (digits == 0) {
            *error = "\\x without hexadecimal digits";
            return false;
        }
        out += static_cast<char>(value);
        return true;
    }
    if (c == 'u' || c == 'U') {
        const int want = c == 'u' ? 4 : 8;
        std::uint32_t cp = 0;
        for (int k = 0; k < want; ++k) {
            if (i >= line.size() || HexValue(line[i]) < 0) {
                *error = std::string("\\") + c + " needs " + std::to_string(want) + " hexadecimal digits";
                return false;
            }
            // Eight digits fill the 32 bits exactly, so cp cannot overflow before the range check
            // below.
            cp = cp * 16 + static_cast<std::uint32_t>(HexValue(line[i++]));
        }
        // Upholds what AppendUtf8 relies on: only code points that have a UTF-8 form reach it.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            *error = "escape names no Unicode character";
            return false;
        }
        AppendUtf8(out, cp);
        return true;
    }
    *error = std::string("unknown escape \\") + c;
    return false;
}

// Appends to `tokens` as it goes, so after a failure the vector may hold the tokens before the bad
// one. Backslashes are decoded only inside quotes; in a bare word they stay as written.
bool Tokenize(std::string_view line, std::vector<Token>* tokens, std::string* error) {
    std::size_t i = 0;
    while (true) {
        while (i < line.size() && IsBlank(line[i])) ++i;
        if (i >= line.size()) return true;
        Token token;
        if (line[i] == '"') {
            token.quoted = true;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                const char c = line[i++];
                // An escaped quote never gets here, since ReadEscape consumes it along with its
                // backslash. Two quotes in a row close at once and still yield a token, which is
                // how an empty text is passed.
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\') {
                    if (!ReadEscape(line, i, token.text, error)) return false;
                } else {
                    token.text += c;
                }
            }
            if (!closed) {
                *error = "unterminated text";
                return false;
            }
            // Without this check "a"b would silently become two tokens.
            if (i < line.size() && !IsBlank(line[i])) {
                *error = "a blank must follow a closing quote";
                return false;
            }
        } else {
            while (i < line.size() && !IsBlank(line[i])) {
                if (line[i] == '"') {
                    *error = "a quote inside a word; quote the whole text";
                    return false;
                }
                token.text += line[i++];
            }
        }
        // Checked after decoding, because an escape such as \0 or \x00 can produce a NUL that the
        // source line does not contain.
        if (token.text.find('\0') != std::string::npos) {
            *error = "texts cannot contain NUL";
            return false;
        }
        // The whole token is checked rather than each escape, since one character may be built
        // from several \x or octal bytes that are invalid on their own.
        if (!IsValidUtf8(token.text)) {
            *error = "text is not valid UTF-8";
            return false;
        }
        tokens->push_back(std::move(token));
    }
}

// Narrower than ParseInt32: quoted text, negative values, values above the limit and a leading 0x
// are refused, so sleep 0x10 is an error rather than 16 ms. `value` is written only on success,
// and 0 is allowed.
bool ParseMilliseconds(const Token& token, int* value, std::string* error) {
    std::int32_t n = 0;
    if (token.quoted || !ParseInt32(token.text, &n) || n < 0 || n > kMaxMilliseconds ||
        token.text.rfind("0x", 0) == 0 || token.text.rfind("0X", 0) == 0) {
        *error = "expected milliseconds from 0 to " + std::to_string(kMaxMilliseconds) + ", got '" + token.text + "'";
        return false;
    }
    *value = n;
    return true;
}

}  // namespace

bool ParseInt32(std::string_view text, std::int32_t* value) {
    // Hexadecimal is the bit pattern (0x80004005 is E_FAIL); decimal must fit a signed 32-bit number.
    const std::string_view digits = !text.empty() && (text[0] == '+' || text[0] == '-') ? text.substr(1) : text;
    // Needs at least one character after the prefix, so a bare 0x is handed to the decimal parser
    // instead.
    const bool hex = digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
    constexpr std::int64_t kBits = 0xFFFFFFFF;
    // Works in 64 bits so that hexadecimal values above INT32_MAX survive until the cast.
    // 0x80004005 is read as 2147500037 and becomes -2147467259 through the unsigned step, while
    // the same number in decimal exceeds INT32_MAX and is refused.
    const auto number = hex ? platform::ParseInteger(text, -kBits, kBits)
                            : platform::ParseInteger(text, INT32_MIN, INT32_MAX, platform::NumberBase::kDecimal);
    if (!number) return false;
    *value = static_cast<std::int32_t>(static_cast<std::uint32_t>(*number));
    return true;
}

// Resets `command` first, but a failure further down can leave it partly filled, so callers should
// use it only after true. `error` is left alone on success.
bool ParseScriptLine(std::string_view line, ScriptCommand* command, std::string* error) {
    *command = ScriptCommand{};
    // A carriage return does not count as blank, so without this step it would stick to the last
    // word and 200 would no longer read as a number.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t first = 0;
    while (first < line.size() && IsBlank(line[first])) ++first;
    // A # starts a comment only as the first non-blank character. After a command it is an
    // ordinary word and counts as an argument.
    if (first == line.size() || line[first] == '#') return true;

    std::vector<Token> tokens;
    if (!Tokenize(line, &tokens, error)) return false;
    // There is at least one token here: the line has a non-blank character, and Tokenize either
    // makes a token of it or fails.
    const Token& head = tokens.front();
    if (head.quoted) {
        *error = "a line starts with an event name, wait or sleep";
        return false;
    }
    const std::size_t given = tokens.size() - 1;

    if (head.text == "sleep") {
        if (given != 1) {
            *error = "sleep takes one argument: milliseconds";
            return false;
        }
        command->kind = ScriptCommand::Kind::Sleep;
        return ParseMilliseconds(tokens[1], &command->milliseconds, error);
    }
    if (head.text == "wait") {
        if (given < 1 || given > 2) {
            *error = "wait takes a method name and, optionally, milliseconds";
            return false;
        }
        // Checking the name here reports a misspelt method at once, instead of letting the wait
        // run until its timeout.
        if (tokens[1].quoted || !editor::bus::FindBusMethod(tokens[1].text)) {
            *error = "no such method: '" + tokens[1].text + "'";
            return false;
        }
        command->kind = ScriptCommand::Kind::Wait;
        command->name = tokens[1].text;
        command->milliseconds = kDefaultWaitMs;
        // The default set above stands unless a second argument is given and ParseMilliseconds
        // overwrites it.
        return given == 1 || ParseMilliseconds(tokens[2], &command->milliseconds, error);
    }

    const editor::bus::BusEvent* event = editor::bus::FindBusEvent(head.text);
    if (!event) {
        *error = "no such event: '" + head.text + "'";
        return false;
    }
    // A signature has one letter per argument, so its length is the number of tokens that must
    // follow the name.
    if (given != event->signature.size()) {
        *error = head.text + " takes " + std::to_string(event->signature.size()) + " argument(s) (" +
                 std::string(event->argNames) + "), got " + std::to_string(given);
        return false;
    }
    command->kind = ScriptCommand::Kind::Event;
    command->name = head.text;
    for (std::size_t k = 0; k < given; ++k) {
        const Token& token = tokens[k + 1];
        // An s argument takes the token as it is, so a bare 42 becomes the text 42. Any other
        // letter is read as a 32-bit number, and there a quoted "42" is refused.
        if (event->signature[k] == 's') {
            command->args.emplace_back(token.text);
            continue;
        }
        std::int32_t n = 0;
        if (token.quoted || !ParseInt32(token.text, &n)) {
            *error = "argument " + std::to_string(k + 1) + " of " + head.text + " must be a 32-bit number, got '" +
                     token.text + "'";
            return false;
        }
        command->args.emplace_back(n);
    }
    return true;
}

// Quotes even a single word, which keeps the text 42 distinct from the number 42 in printed calls.
std::string QuoteText(std::string_view text) { return "\"" + platform::CEscape(text) + "\""; }

std::string FormatCall(std::string_view name, const std::vector<ScriptValue>& args) {
    std::string out(name);
    for (const ScriptValue& arg : args) {
        out += ' ';
        // ScriptValue holds either a text or a number, so whatever is not a text can be fetched as
        // a number. A text x and the number 5 print as "x" 5 after the name.
        if (const auto* text = std::get_if<std::string>(&arg))
            out += QuoteText(*text);
        else
            out += std::to_string(std::get<std::int32_t>(arg));
    }
    return out;
}

}  // namespace ecstandin
