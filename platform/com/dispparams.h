// DISPPARAMS on both sides of IDispatch::Invoke.
//
// Layout (as callers build it): rgvarg holds cArgs arguments; the first cNamedArgs of them are
// named, rgdispidNamedArgs[i] giving the parameter position of rgvarg[i]; the rest are the
// positional arguments in reverse order (the last positional argument first).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/com/com.h"

namespace com {

// Finds the arguments of a call whose parameters have the types `types`, in declaration order,
// and stores a pointer into `params->rgvarg` for each in `out[0 .. types.size())`.
// Results: S_OK; DISP_E_BADPARAMCOUNT when cArgs is not types.size(); DISP_E_PARAMNOTFOUND when a
// named argument's position is out of range or taken twice; DISP_E_TYPEMISMATCH when an argument's
// VARTYPE is not exactly the declared one (then `*argErr`, if given, receives the index in rgvarg
// of the offending argument); E_INVALIDARG for malformed DISPPARAMS (more named arguments than
// arguments, missing arrays). A null `params` is a call without arguments.
HRESULT CollectArguments(const DISPPARAMS* params, std::span<const VARTYPE> types, const VARIANT** out,
                         std::uint32_t* argErr = nullptr);

// Builds the DISPPARAMS of a call and owns its arguments (BSTRs are freed on destruction).
// Add the arguments in declaration order; Params() lays them out as above. Not thread-safe.
class DispArgs {
public:
    DispArgs() = default;
    DispArgs(DispArgs&&) noexcept;
    DispArgs& operator=(DispArgs&&) noexcept;
    DispArgs(const DispArgs&) = delete;
    DispArgs& operator=(const DispArgs&) = delete;
    ~DispArgs();

    // Positional arguments. Text() converts the narrow text to a BSTR (throws std::bad_alloc).
    DispArgs& Text(std::string_view narrow);
    DispArgs& NullText();  // a VT_BSTR whose BSTR is null
    DispArgs& Long(std::int32_t value);
    // Takes over `value` (its BSTR, if any, is freed with the DispArgs).
    DispArgs& Variant(const VARIANT& value);
    // Named arguments, given the parameter position they fill.
    DispArgs& NamedText(DISPID position, std::string_view narrow);
    DispArgs& NamedLong(DISPID position, std::int32_t value);
    DispArgs& NamedVariant(DISPID position, const VARIANT& value);

    // The call's DISPPARAMS; valid until the DispArgs changes or is destroyed.
    DISPPARAMS* Params();
    std::size_t Count() const { return args_.size(); }

private:
    struct Arg {
        VARIANT value;
        bool named;
        DISPID position;
    };
    DispArgs& Add(const VARIANT& value, bool named, DISPID position);
    void Clear();

    std::vector<Arg> args_;
    std::vector<VARIANT> laidOut_;
    std::vector<DISPID> names_;
    DISPPARAMS params_;
};

}  // namespace com
