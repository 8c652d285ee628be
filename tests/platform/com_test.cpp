#include "platform/com/com.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <string>

#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"

namespace {

using namespace com;

// Read during static initialisation: the constants must already hold their values.
const std::string kDispatchAtStartup = ToString(IID_IDispatch);

// ---- GUID --------------------------------------------------------------------------------------

static_assert(GuidFromString("{0D465B6A-5F05-468D-9FA7-EA05E4586D41}").Data1 == 0x0D465B6A);
// These assertions run the parser at compile time, so it must stay usable in constant expressions.
// The last byte of Data4 comes from the final two digits, here 41.
static_assert(GuidFromString("0d465b6a-5f05-468d-9fa7-ea05e4586d41").Data4[7] == 0x41);

TEST(Guid, ParsesBothFormsInAnyCaseAndRejectsMalformedText) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"{0D465B6A-5F05-468D-9FA7-EA05E4586D41}", true},  {"0D465B6A-5F05-468D-9FA7-EA05E4586D41", true},
        {"{0d465b6a-5f05-468d-9fa7-ea05e4586d41}", true},  {"", false},
        {"{0D465B6A-5F05-468D-9FA7-EA05E4586D41", false},   // brace missing
        {"0D465B6A-5F05-468D-9FA7-EA05E4586D4", false},     // short
        {"0D465B6A-5F05-468D-9FA7-EA05E4586D411", false},   // long
        {"0D465B6A+5F05-468D-9FA7-EA05E4586D41", false},    // dash missing
        {"0D465B6A-5F05-468D-9FA7-EA05E4586DG1", false},    // not hex
        {"{0D465B6A-5F05-468D-9FA7-EA05E4586D41 ", false},  // wrong closing
    };
    for (const Case& c : cases) {
        auto g = ParseGuid(c.text);
        EXPECT_EQ(g.has_value(), c.valid) << c.text;
        if (g) {
            // Whatever form was accepted, printing gives the one canonical form, with braces and
            // upper-case digits.
            EXPECT_EQ(ToString(*g), "{0D465B6A-5F05-468D-9FA7-EA05E4586D41}") << c.text;
        }
    }
}

TEST(Guid, FieldsAndWellKnownIds) {
    GUID g = GuidFromString("{92709267-D876-4A0C-B4ED-70012FD169DE}");
    EXPECT_EQ(g.Data1, 0x92709267u);
    EXPECT_EQ(g.Data2, 0xD876u);
    EXPECT_EQ(g.Data3, 0x4A0Cu);
    // Data4 joins the last two groups in text order: B4ED supplies the first two bytes and
    // 70012FD169DE the other six.
    const std::uint8_t data4[8] = {0xB4, 0xED, 0x70, 0x01, 0x2F, 0xD1, 0x69, 0xDE};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(g.Data4[i], data4[i]);

    EXPECT_EQ(IID_NULL, GUID{});
    EXPECT_EQ(ToString(IID_IUnknown), "{00000000-0000-0000-C000-000000000046}");
    EXPECT_EQ(kDispatchAtStartup, "{00020400-0000-0000-C000-000000000046}");
    EXPECT_EQ(ToString(IID_IConnectionPointContainer), "{B196B284-BAB4-101A-B69C-00AA00341D07}");
    EXPECT_EQ(ToString(IID_IConnectionPoint), "{B196B286-BAB4-101A-B69C-00AA00341D07}");
    EXPECT_NE(IID_IUnknown, IID_IDispatch);
}

// ---- BSTR ----------------------------------------------------------------------------------------

TEST(Bstr, AllocationKeepsTheLengthAndTerminates) {
    const char16_t text[] = u"ab\0cd";
    // The explicit length carries the text past its embedded NUL; a search for the terminator
    // would stop after two characters. The terminator at index 5 is not part of the length.
    BSTR b = SysAllocStringLen(text, 5);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 5u);
    EXPECT_EQ(std::u16string(b, 5), std::u16string(text, 5));
    EXPECT_EQ(b[5], 0);
    SysFreeString(b);

    // With no source text the requested length is still allocated, filled with zeros.
    BSTR zeros = SysAllocStringLen(nullptr, 3);
    ASSERT_NE(zeros, nullptr);
    EXPECT_EQ(SysStringLen(zeros), 3u);
    EXPECT_EQ(std::u16string(zeros, 3), std::u16string(3, u'\0'));
    SysFreeString(zeros);

    // An empty text gives a real BSTR of length 0, unlike a null source, which gives null.
    BSTR empty = SysAllocString(u"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    SysFreeString(empty);

    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
}

TEST(Bstr, InjectedAllocationFailuresAffectOnlyTheNextAllocations) {
    // The raw call and the BString call each use up one injected failure, the first seen as null
    // and the second as bad_alloc. Both must be used up here, or a later allocation would fail
    // instead.
    FailNextBstrAllocations(2);
    EXPECT_EQ(SysAllocString(u"x"), nullptr);
    EXPECT_THROW(BString::FromNarrow("x"), std::bad_alloc);
    BString ok = BString::FromNarrow("x");
    EXPECT_NE(ok.Get(), nullptr);
}

TEST(Bstr, NarrowConversionsBothWays) {
    struct Case {
        std::string narrow;
        std::u16string wide;
    } cases[] = {
        {"", u""},
        {"Motör.c", u"Motör.c"},
        {"C:\\Src\\main.c", u"C:\\Src\\main.c"},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},  // the whole stored length
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
    };
    for (const Case& c : cases) {
        BString b = BString::FromNarrow(c.narrow);
        ASSERT_NE(b.Get(), nullptr) << "an empty text still gives a BSTR";
        EXPECT_EQ(b.Length(), c.wide.size());
        EXPECT_EQ(WideFromBstr(b.Get()), c.wide);
        // Back to narrow stops at the first NUL.
        EXPECT_EQ(NarrowFromBstr(b.Get()), c.narrow.substr(0, c.narrow.find('\0')));
    }
    EXPECT_EQ(NarrowFromBstr(nullptr), "");
    EXPECT_EQ(WideFromBstr(nullptr), u"");
}

TEST(Bstr, OwnerMovesAndReleases) {
    BString a = BString::FromNarrow("abc");
    BSTR raw = a.Get();
    // The move hands over the same pointer without a new allocation, leaving the source empty.
    BString b = std::move(a);
    EXPECT_EQ(a.Get(), nullptr);
    EXPECT_EQ(b.Get(), raw);
    // After Release the BString no longer frees the text, so the caller must call SysFreeString
    // itself.
    BSTR released = b.Release();
    EXPECT_EQ(b.Get(), nullptr);
    SysFreeString(released);
}

// ---- VARIANT -------------------------------------------------------------------------------------

TEST(Variant, ClearFreesAndCopyIsDeep) {
    VARIANT text;
    text.vt = VT_BSTR;
    // The VARIANT takes over the released BSTR and has to be cleared to free it, which happens at
    // the end of the test.
    text.bstrVal = BString::FromNarrow("Motör").Release();
    VARIANT copy;
    ASSERT_EQ(VariantCopy(&copy, &text), S_OK);
    EXPECT_EQ(copy.vt, VT_BSTR);
    EXPECT_NE(copy.bstrVal, text.bstrVal);
    EXPECT_EQ(NarrowFromBstr(copy.bstrVal), "Motör");
    // Clearing the destination first would destroy the source here, as both are the same VARIANT.
    EXPECT_EQ(VariantCopy(&copy, &copy), S_OK);  // self-copy keeps the value
    EXPECT_EQ(NarrowFromBstr(copy.bstrVal), "Motör");

    VARIANT number;
    number.vt = VT_I4;
    number.lVal = -7;
    ASSERT_EQ(VariantCopy(&copy, &number), S_OK);  // frees the BSTR copy first
    EXPECT_EQ(copy.vt, VT_I4);
    EXPECT_EQ(copy.lVal, -7);

    VARIANT nullText;
    nullText.vt = VT_BSTR;
    nullText.bstrVal = nullptr;
    // A null BSTR stays null under VT_BSTR; it becomes neither an empty string nor VT_EMPTY.
    ASSERT_EQ(VariantCopy(&copy, &nullText), S_OK);
    EXPECT_EQ(copy.vt, VT_BSTR);
    EXPECT_EQ(copy.bstrVal, nullptr);

    EXPECT_EQ(VariantClear(&text), S_OK);
    EXPECT_EQ(text.vt, VT_EMPTY);
    EXPECT_EQ(VariantClear(&copy), S_OK);
    EXPECT_EQ(VariantClear(nullptr), E_POINTER);
    EXPECT_EQ(VariantCopy(nullptr, &number), E_POINTER);
}

// ---- Objects and the class table -----------------------------------------------------------------

class ICounter : public IUnknown {
public:
    virtual int Value() = 0;

protected:
    // Protected and not virtual, so nobody can delete an object through the interface; references
    // are given up through Release.
    ~ICounter() = default;
};
constexpr IID IID_ICounter = GuidFromString("{11111111-2222-3333-4444-555555555555}");
constexpr CLSID CLSID_Counter = GuidFromString("{66666666-7777-8888-9999-000000000000}");

class Counter final : public ICounter {
public:
    explicit Counter(int value = 0) : value_(value) {}
    HRESULT QueryInterface(const IID& iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid != IID_IUnknown && iid != IID_ICounter) return E_NOINTERFACE;
        *object = static_cast<ICounter*>(this);
        AddRef();
        return S_OK;
    }
    com::ULONG AddRef() override { return ++refs; }
    com::ULONG Release() override { return --refs; }
    int Value() override { return value_; }
    std::atomic<std::uint32_t> refs{0};

private:
    int value_;
};

TEST(ComPtr, CountsEveryReferenceOnce) {
    Counter obj;
    {
        ComPtr<ICounter> a(&obj);
        EXPECT_EQ(obj.refs, 1u);
        ComPtr<ICounter> b = a;
        EXPECT_EQ(obj.refs, 2u);
        ComPtr<ICounter> c = std::move(b);
        EXPECT_EQ(obj.refs, 2u);
        EXPECT_FALSE(b);
        HRESULT hr = S_FALSE;
        // A successful query adds a reference, so a, c and unk now hold three. The refused one
        // below adds none and yields an empty pointer.
        ComPtr<IUnknown> unk = a.As<IUnknown>(IID_IUnknown, &hr);
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(obj.refs, 3u);
        ComPtr<IUnknown> none = a.As<IUnknown>(IID_IDispatch, &hr);
        EXPECT_EQ(hr, E_NOINTERFACE);
        EXPECT_FALSE(none);
        c = a;  // same object: the count stays right
        EXPECT_EQ(obj.refs, 3u);
        // c and unk remain; the end of the block releases them and brings the count to 0.
        a.Reset();
        EXPECT_EQ(obj.refs, 2u);
    }
    EXPECT_EQ(obj.refs, 0u);
    obj.AddRef();
    // Adopt takes over the reference added by hand without adding another, so the count stays at
    // 1. Detach gives it back without releasing it, which leaves the final Release to the test.
    ComPtr<ICounter> adopted = ComPtr<ICounter>::Adopt(&obj);
    EXPECT_EQ(obj.refs, 1u);
    EXPECT_EQ(adopted.Detach(), &obj);
    EXPECT_EQ(obj.refs, 1u);
    obj.Release();
}

class ClassTable : public ::testing::Test {
protected:
    void TearDown() override {
        // A test may already have revoked one of these cookies, as the registration-order test
        // does, so revoking must accept a cookie that is no longer registered.
        for (std::uint32_t c : cookies_) RevokeClassFactory(c);
        SetLocalServerResolver(nullptr);
    }
    std::uint32_t Register(Counter& obj) {
        // The factory captures the Counter by reference, so that object must be alive whenever an
        // instance is created through it.
        cookies_.push_back(RegisterClassFactory(
            CLSID_Counter, [&obj](const IID& iid, void** o) { return obj.QueryInterface(iid, o); }));
        return cookies_.back();
    }
    static int Create(std::uint32_t context, HRESULT* hr) {
        // Starts as a non-null dummy, so the result -1 proves that a failed creation cleared the
        // pointer. A creation that left it untouched would go on to use the dummy.
        void* object = reinterpret_cast<void*>(1);
        *hr = CoCreateInstance(CLSID_Counter, nullptr, context, IID_ICounter, &object);
        if (!object) return -1;
        auto* counter = static_cast<ICounter*>(object);
        int v = counter->Value();
        // Gives back the creation's reference, so the tests can expect counts of 0 afterwards.
        counter->Release();
        return v;
    }
    std::vector<std::uint32_t> cookies_;
};

TEST_F(ClassTable, UnknownClassIsNotRegisteredAndLeavesNoPointer) {
    HRESULT hr = S_OK;
    EXPECT_EQ(Create(CLSCTX_ALL, &hr), -1);
    EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
    EXPECT_EQ(static_cast<std::uint32_t>(hr), 0x80040154u);
}

TEST_F(ClassTable, LatestRegistrationWinsUntilRevoked) {
    Counter first(1), second(2);
    Register(first);
    std::uint32_t secondCookie = Register(second);
    HRESULT hr = E_FAIL;
    EXPECT_EQ(Create(CLSCTX_ALL, &hr), 2);
    EXPECT_EQ(hr, S_OK);
    // Revoking the newer factory uncovers the older one, which was hidden but still registered.
    RevokeClassFactory(secondCookie);
    EXPECT_EQ(Create(CLSCTX_INPROC_SERVER, &hr), 1);
    EXPECT_EQ(first.refs, 0u);
    EXPECT_EQ(second.refs, 0u);
}

TEST_F(ClassTable, ContextChoosesBetweenFactoriesAndTheLocalServerResolver) {
    Counter inproc(1), local(3);
    Register(inproc);
    int resolverCalls = 0;
    SetLocalServerResolver([&](const CLSID& clsid, const IID& iid, void** o) {
        ++resolverCalls;
        return clsid == CLSID_Counter ? local.QueryInterface(iid, o) : REGDB_E_CLASSNOTREG;
    });
    HRESULT hr = E_FAIL;
    EXPECT_EQ(Create(CLSCTX_LOCAL_SERVER, &hr), 3);
    EXPECT_EQ(Create(CLSCTX_INPROC_SERVER, &hr), 1);
    EXPECT_EQ(Create(CLSCTX_ALL, &hr), 1);
    // Only the pure local-server request reached the resolver; with CLSCTX_ALL the registered
    // factory came first.
    EXPECT_EQ(resolverCalls, 1);
}

TEST_F(ClassTable, RejectsAggregationAndNullOutPointer) {
    Counter obj;
    Register(obj);
    void* object = reinterpret_cast<void*>(1);
    // Any non-null outer object asks for aggregation and is refused. The out pointer, set to a
    // dummy above, must still be cleared.
    EXPECT_EQ(CoCreateInstance(CLSID_Counter, &obj, CLSCTX_ALL, IID_ICounter, &object), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_ALL, IID_ICounter, nullptr), E_POINTER);
    EXPECT_EQ(obj.refs, 0u);
}

TEST(Runtime, InitialisationIsCounted) {
    // Surplus calls must not push the count below zero, or the next initialisation would not be
    // the first and return S_OK.
    for (int i = 0; i < 64; ++i) CoUninitialize();  // whatever earlier tests left
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    CoUninitialize();
    // The call that returned S_FALSE counted as well, so two calls are needed before S_OK can come
    // again.
    CoUninitialize();
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
}

}  // namespace
