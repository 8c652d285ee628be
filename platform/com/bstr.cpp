#include "platform/com/bstr.h"

#include <limits>
#include <new>

#include "platform/codepage.h"

namespace com {

BString BString::FromWide(std::u16string_view wide) {
    if (wide.size() > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
    BSTR b = SysAllocStringLen(AsOleChars(wide.data()), static_cast<std::uint32_t>(wide.size()));
    if (!b) throw std::bad_alloc();
    return BString(b);
}

BString BString::FromNarrow(std::string_view narrow) { return FromWide(platform::NarrowToWide(narrow)); }

std::string NarrowFromBstr(const OLECHAR* b) {
    if (!b) return {};
    return platform::WideToNarrow(std::u16string_view(AsUtf16(b)));
}

std::u16string WideFromBstr(BSTR b) {
    if (!b) return {};
    return std::u16string(AsUtf16(b), SysStringLen(b));
}

}  // namespace com
