/*
 * Checks both directions of an Automation argument block. DispArgs packs arguments into a
 * DISPPARAMS, and CollectArguments takes the types a method declares and fills an array with
 * pointers to the matching variants in declared order, or returns the HRESULT that says why it
 * cannot. A table of cases covers positional, named and mixed arguments, while blocks that
 * contradict themselves are put together by hand because the builder is not meant for them.
 */
#include "platform/com/dispparams.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/com/bstr.h"

namespace {

using namespace com;

// Reads back what CollectArguments found, as text: "s:<text>" for a BSTR, "i:<n>" for a VT_I4.
std::vector<std::string> Describe(const VARIANT* const* args, std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(args[i]->vt == VT_BSTR ? "s:" + NarrowFromBstr(args[i]->bstrVal)
                                             : "i:" + std::to_string(args[i]->lVal));
    return out;
}

// `types` is what the method declares, `build` adds what the caller passes, and `values` is the
// expected result in declared order, whatever order the caller used.
struct CollectCase {
    const char* name;
    std::vector<VARTYPE> types;
    std::function<void(DispArgs&)> build;
    HRESULT expected;
    std::vector<std::string> values;  // when S_OK
};

TEST(CollectArguments, FindsPositionalAndNamedArgumentsAndRejectsMismatches) {
    // Named positions count from 0 in declared order, so NamedLong(1, 7) then NamedText(0, "f.c")
    // reads back as "f.c", 7. A named argument takes no place among the positional ones:
    // Text("x"), NamedLong(2, 3), Long(2) puts 2 at position 1 and 3 at position 2. A position
    // filled twice, by two names or by a name and a positional argument, is DISP_E_PARAMNOTFOUND.
    const std::vector<CollectCase> cases = {
        {"positional, declared order",
         {VT_BSTR, VT_I4},
         [](DispArgs& a) { a.Text("Motör.c").Long(12); },
         S_OK,
         {"s:Motör.c", "i:12"}},
        {"all named, any order",
         {VT_BSTR, VT_I4},
         [](DispArgs& a) { a.NamedLong(1, 7).NamedText(0, "f.c"); },
         S_OK,
         {"s:f.c", "i:7"}},
        {"positional then named",
         {VT_BSTR, VT_I4, VT_I4},
         [](DispArgs& a) { a.Text("x").NamedLong(2, 3).Long(2); },
         S_OK,
         {"s:x", "i:2", "i:3"}},
        {"no arguments", {}, [](DispArgs&) {}, S_OK, {}},
        {"too few", {VT_BSTR, VT_I4}, [](DispArgs& a) { a.Text("x"); }, DISP_E_BADPARAMCOUNT, {}},
        {"too many", {}, [](DispArgs& a) { a.Long(1); }, DISP_E_BADPARAMCOUNT, {}},
        {"swapped types", {VT_BSTR, VT_I4}, [](DispArgs& a) { a.Long(1).Text("x"); }, DISP_E_TYPEMISMATCH, {}},
        {"empty for a text", {VT_BSTR}, [](DispArgs& a) { a.Variant(VARIANT{}); }, DISP_E_TYPEMISMATCH, {}},
        {"named position out of range", {VT_BSTR}, [](DispArgs& a) { a.NamedText(1, "x"); }, DISP_E_PARAMNOTFOUND, {}},
        {"negative named position", {VT_BSTR}, [](DispArgs& a) { a.NamedText(-1, "x"); }, DISP_E_PARAMNOTFOUND, {}},
        {"named twice",
         {VT_I4, VT_I4},
         [](DispArgs& a) { a.NamedLong(1, 1).NamedLong(1, 2); },
         DISP_E_PARAMNOTFOUND,
         {}},
        {"named collides with positional",
         {VT_I4, VT_I4},
         [](DispArgs& a) { a.Long(1).NamedLong(0, 2); },
         DISP_E_PARAMNOTFOUND,
         {}},
    };
    for (const CollectCase& c : cases) {
        DispArgs args;
        c.build(args);
        // Eight slots bound how many types a case may declare; the longest one here has three.
        const VARIANT* found[8] = {};
        HRESULT hr = CollectArguments(args.Params(), c.types, found);
        EXPECT_EQ(hr, c.expected) << c.name;
        // Describe dereferences every slot, so it may run only after success; after a failure
        // slots can still be null.
        if (hr == S_OK) {
            EXPECT_EQ(Describe(found, c.types.size()), c.values) << c.name;
        }
    }
}

TEST(CollectArguments, LaysOutPositionalArgumentsInReverseOrder) {
    DispArgs args;
    args.Text("first").Long(2).NamedLong(3, 9).Long(4);
    DISPPARAMS* p = args.Params();
    ASSERT_EQ(p->cArgs, 4u);
    ASSERT_EQ(p->cNamedArgs, 1u);
    // The ids run parallel to the start of rgvarg, so this id 3 belongs to the 9 in rgvarg[0].
    EXPECT_EQ(p->rgdispidNamedArgs[0], 3);
    EXPECT_EQ(p->rgvarg[0].lVal, 9);  // named ones first
    EXPECT_EQ(p->rgvarg[1].lVal, 4);  // then the last positional argument
    EXPECT_EQ(p->rgvarg[2].lVal, 2);
    EXPECT_EQ(NarrowFromBstr(p->rgvarg[3].bstrVal), "first");
}

TEST(CollectArguments, ReportsTheOffendingArgumentOfATypeMismatch) {
    DispArgs args;
    args.Text("a").Text("b").Long(3);  // rgvarg: 3, "b", "a"
    const VARIANT* found[3] = {};
    // 99 is no index into a block of three arguments, so it would show that the error position was
    // never written. The second declared type is a number where "b" was passed, and "b" lies at
    // rgvarg[1].
    std::uint32_t argErr = 99;
    const VARTYPE types[] = {VT_BSTR, VT_I4, VT_I4};
    EXPECT_EQ(CollectArguments(args.Params(), types, found, &argErr), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argErr, 1u);
}

TEST(CollectArguments, RejectsMalformedParameterBlocks) {
    VARIANT v[2];
    DISPID names[1] = {0};
    const VARIANT* found[2] = {};
    // One declared type matches the one argument that each block claims to have, so the count is
    // right and E_INVALIDARG can come only from the contradiction inside the block.
    const VARTYPE one[] = {VT_EMPTY};
    struct Case {
        const char* name;
        DISPPARAMS params;
        HRESULT expected;
    } cases[] = {
        {"more named than arguments", {v, names, 1, 2}, E_INVALIDARG},
        {"arguments without an array", {nullptr, nullptr, 1, 0}, E_INVALIDARG},
        {"named arguments without ids", {v, nullptr, 1, 1}, E_INVALIDARG},
    };
    for (Case& c : cases) EXPECT_EQ(CollectArguments(&c.params, one, found), c.expected) << c.name;
    // A missing block counts as a call without arguments: fine for a method that declares none,
    // too few for one that declares any.
    EXPECT_EQ(CollectArguments(nullptr, {}, found), S_OK);
    EXPECT_EQ(CollectArguments(nullptr, one, found), DISP_E_BADPARAMCOUNT);
}

TEST(DispArgs, NullTextIsABstrWithoutString) {
    DispArgs args;
    args.NullText();
    DISPPARAMS* p = args.Params();
    ASSERT_EQ(p->cArgs, 1u);
    EXPECT_EQ(p->rgvarg[0].vt, VT_BSTR);
    // The variant is still typed as a string; only its pointer is null. It therefore differs from
    // an empty VARIANT, which is refused where a text is wanted.
    EXPECT_EQ(p->rgvarg[0].bstrVal, nullptr);
    // Moving hands over the argument and leaves the source with a count of 0, so the argument is
    // not held by both.
    DispArgs moved = std::move(args);
    EXPECT_EQ(moved.Count(), 1u);
    EXPECT_EQ(args.Count(), 0u);
}

}  // namespace
