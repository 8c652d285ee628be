// The code-page conversions on Windows: narrow texts are in the ANSI code page (CP_ACP), converted
// with MultiByteToWideChar and WideCharToMultiByte. Invalid input is replaced (U+FFFD going wide,
// the code page's default character, usually '?', going narrow), never refused.
#include <windows.h>

#include "platform/codepage.h"

namespace platform {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

bool AnsiIsUtf8() { return ::GetACP() == CP_UTF8; }

}  // namespace

std::u16string NarrowToWide(std::string_view narrow) {
    if (narrow.empty()) return {};
    const int size = static_cast<int>(narrow.size());
    const int n = ::MultiByteToWideChar(CP_ACP, 0, narrow.data(), size, nullptr, 0);
    if (n <= 0) throw std::bad_alloc();
    std::u16string wide(static_cast<std::size_t>(n), u'\0');
    ::MultiByteToWideChar(CP_ACP, 0, narrow.data(), size, reinterpret_cast<wchar_t*>(wide.data()), n);
    return wide;
}

std::string WideToNarrow(std::u16string_view wide) {
    if (wide.empty()) return {};
    const auto* data = reinterpret_cast<const wchar_t*>(wide.data());
    const int size = static_cast<int>(wide.size());
    const int n = ::WideCharToMultiByte(CP_ACP, 0, data, size, nullptr, 0, nullptr, nullptr);
    if (n <= 0) throw std::bad_alloc();
    std::string narrow(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, data, size, narrow.data(), n, nullptr, nullptr);
    return narrow;
}

std::string SanitizeNarrow(std::string_view narrow) { return WideToNarrow(NarrowToWide(narrow)); }

std::size_t CharLength(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return 0;
    const std::size_t left = text.size() - pos;
    if (AnsiIsUtf8()) {
        // The shortest valid sequence that starts here; a byte that starts none stands alone.
        for (std::size_t n = 1; n <= 4 && n <= left; ++n)
            if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data() + pos, static_cast<int>(n), nullptr,
                                      0) > 0)
                return n;
        return 1;
    }
    return ::IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(text[pos])) && left >= 2 ? 2 : 1;
}

std::string CutAtCharBoundary(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    std::size_t end = 0;
    while (end < text.size()) {
        const std::size_t n = CharLength(text, end);
        if (end + n > maxBytes) break;
        end += n;
    }
    return std::string(text.substr(0, end));
}

std::string LowerCaseNarrow(std::string_view text) {
    std::u16string wide = NarrowToWide(text);
    if (!wide.empty()) ::CharLowerBuffW(reinterpret_cast<wchar_t*>(wide.data()), static_cast<DWORD>(wide.size()));
    return WideToNarrow(wide);
}

}  // namespace platform
