/*
 * Reads and builds the argument block of a late-bound call. CollectArguments maps each parameter
 * position to an index in rgvarg, checks the types and hands out pointers into the caller's array,
 * copying nothing. DispArgs works the other way: the adders append to args_ in call order, and
 * Params() rebuilds flat arrays from it. args_ owns the values; the laid-out copies share their
 * BSTRs and must not be cleared as variants.
 */
#include "platform/com/dispparams.h"

#include <utility>

#include "platform/com/bstr.h"

namespace com {

HRESULT CollectArguments(const DISPPARAMS* params, std::span<const VARTYPE> types, const VARIANT** out,
                         std::uint32_t* argErr) {
    const std::uint32_t cArgs = params ? params->cArgs : 0;
    const std::uint32_t cNamed = params ? params->cNamedArgs : 0;
    if (cNamed > cArgs) return E_INVALIDARG;
    if (cArgs > 0 && !params->rgvarg) return E_INVALIDARG;
    if (cNamed > 0 && !params->rgdispidNamedArgs) return E_INVALIDARG;
    if (cArgs != types.size()) return DISP_E_BADPARAMCOUNT;

    // cArgs marks an unfilled position, since valid indexes end at cArgs - 1. With three
    // arguments, one of them named for position 2, positions 0 and 1 get slots 2 and 1 and
    // position 2 gets slot 0.
    std::vector<std::uint32_t> slotOf(types.size(), cArgs);  // index into rgvarg per position
    const std::uint32_t positional = cArgs - cNamed;
    for (std::uint32_t p = 0; p < positional; ++p) slotOf[p] = cArgs - 1 - p;
    for (std::uint32_t i = 0; i < cNamed; ++i) {
        DISPID position = params->rgdispidNamedArgs[i];
        if (position < 0 || static_cast<std::size_t>(position) >= types.size()) return DISP_E_PARAMNOTFOUND;
        // Refuses a position already filled by a positional argument or an earlier name. As there
        // are as many arguments as positions, this loop leaves no slot unfilled, so the index into
        // rgvarg below stays in range.
        if (slotOf[static_cast<std::size_t>(position)] != cArgs) return DISP_E_PARAMNOTFOUND;
        slotOf[static_cast<std::size_t>(position)] = i;
    }
    // After a mismatch the entries of out before it are already written; rely on out only after
    // S_OK.
    for (std::size_t p = 0; p < types.size(); ++p) {
        const VARIANT& arg = params->rgvarg[slotOf[p]];
        if (arg.vt != types[p]) {
            if (argErr) *argErr = slotOf[p];
            return DISP_E_TYPEMISMATCH;
        }
        out[p] = &arg;
    }
    return S_OK;
}

// The laid-out arrays are not moved, so call Params() again on the new object.
DispArgs::DispArgs(DispArgs&& other) noexcept : args_(std::move(other.args_)) { other.args_.clear(); }

DispArgs& DispArgs::operator=(DispArgs&& other) noexcept {
    if (this != &other) {
        Clear();
        args_ = std::move(other.args_);
        other.args_.clear();
    }
    return *this;
}

DispArgs::~DispArgs() { Clear(); }

void DispArgs::Clear() {
    for (Arg& a : args_) VariantClear(&a.value);
    args_.clear();
}

DispArgs& DispArgs::Add(const VARIANT& value, bool named, DISPID position) {
    args_.push_back({value, named, position});
    return *this;
}

DispArgs& DispArgs::Text(std::string_view narrow) {
    VARIANT v;
    v.vt = VT_BSTR;
    v.bstrVal = BString::FromNarrow(narrow).Release();
    return Add(v, false, 0);
}

DispArgs& DispArgs::NullText() {
    VARIANT v;
    v.vt = VT_BSTR;
    v.bstrVal = nullptr;
    return Add(v, false, 0);
}

DispArgs& DispArgs::Long(std::int32_t value) {
    VARIANT v;
    v.vt = VT_I4;
    v.lVal = value;
    return Add(v, false, 0);
}

DispArgs& DispArgs::Variant(const VARIANT& value) { return Add(value, false, 0); }

DispArgs& DispArgs::NamedText(DISPID position, std::string_view narrow) {
    VARIANT v;
    v.vt = VT_BSTR;
    v.bstrVal = BString::FromNarrow(narrow).Release();
    return Add(v, true, position);
}

DispArgs& DispArgs::NamedLong(DISPID position, std::int32_t value) {
    VARIANT v;
    v.vt = VT_I4;
    v.lVal = value;
    return Add(v, true, position);
}

DispArgs& DispArgs::NamedVariant(DISPID position, const VARIANT& value) { return Add(value, true, position); }

DISPPARAMS* DispArgs::Params() {
    laidOut_.clear();
    names_.clear();
    // Named arguments keep their order, so names_[i] belongs to laidOut_[i]. Adding A, B and then
    // C named for position 2 lays out C, B, A.
    for (const Arg& a : args_) {
        if (!a.named) continue;
        laidOut_.push_back(a.value);
        names_.push_back(a.position);
    }
    for (auto it = args_.rbegin(); it != args_.rend(); ++it)
        if (!it->named) laidOut_.push_back(it->value);
    params_.rgvarg = laidOut_.empty() ? nullptr : laidOut_.data();
    params_.rgdispidNamedArgs = names_.empty() ? nullptr : names_.data();
    params_.cArgs = static_cast<std::uint32_t>(laidOut_.size());
    params_.cNamedArgs = static_cast<std::uint32_t>(names_.size());
    return &params_;
}

}  // namespace com
