// BSTRs made from and read into the program's narrow texts, and an owner for a BSTR.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/codepage.h"
#include "platform/com/com.h"

namespace com {

// OLECHAR is UTF-16 on both systems, but char16_t on Linux and wchar_t on Windows: the program's
// UTF-16 texts (std::u16string) and the BSTRs' characters view each other through these.
inline const char16_t* AsUtf16(const OLECHAR* text) { return reinterpret_cast<const char16_t*>(text); }
inline const OLECHAR* AsOleChars(const char16_t* text) { return reinterpret_cast<const OLECHAR*>(text); }
// A narrow text as OLECHARs (on Windows the system's wide text, for its W calls).
inline std::basic_string<OLECHAR> OleFromNarrow(std::string_view narrow) {
    const std::u16string wide = platform::NarrowToWide(narrow);
    return std::basic_string<OLECHAR>(AsOleChars(wide.c_str()), wide.size());
}

// Owns one BSTR and frees it on destruction. Movable, not copyable.
class BString {
public:
    BString() = default;
    // Takes ownership of `b` (may be null).
    explicit BString(BSTR b) : b_(b) {}
    BString(BString&& other) noexcept : b_(std::exchange(other.b_, nullptr)) {}
    BString& operator=(BString&& other) noexcept {
        if (this != &other) {
            SysFreeString(b_);
            b_ = std::exchange(other.b_, nullptr);
        }
        return *this;
    }
    BString(const BString&) = delete;
    BString& operator=(const BString&) = delete;
    ~BString() { SysFreeString(b_); }

    // Converts the whole narrow text (embedded NULs included) into a new BSTR of exactly the
    // converted length. The empty text gives an empty BSTR, never a null one. Throws std::bad_alloc
    // when the BSTR cannot be allocated.
    static BString FromNarrow(std::string_view narrow);
    static BString FromWide(std::u16string_view wide);  // same rules, no conversion

    BSTR Get() const { return b_; }
    BSTR Release() { return std::exchange(b_, nullptr); }
    std::uint32_t Length() const { return SysStringLen(b_); }

private:
    BSTR b_ = nullptr;
};

// The text of `b` up to its first NUL as a narrow text; a null BSTR gives the empty text.
std::string NarrowFromBstr(const OLECHAR* b);
// The whole stored length of `b` (embedded NULs included) as UTF-16; null gives the empty text.
std::u16string WideFromBstr(BSTR b);

}  // namespace com
