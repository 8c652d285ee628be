#include "platform/atl/disp_event.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "platform/com/bstr.h"

namespace {

using namespace com;

// The two ids differ only in their last digit, so a comparison that stopped early would take one
// interface for the other.
constexpr IID DIID_TestEvents = GuidFromString("{ABCDEF01-2345-6789-ABCD-EF0123456789}");
constexpr IID DIID_OtherEvents = GuidFromString("{ABCDEF01-2345-6789-ABCD-EF0123456780}");
constexpr unsigned kSinkId = 7;

class TestSink final : public atl::IDispEventSimpleImpl<kSinkId, TestSink, &DIID_TestEvents> {
public:
    virtual HRESULT Named(BSTR text, std::int32_t n) {
        calls.push_back("Named(" + NarrowFromBstr(text) + "," + std::to_string(n) + ")");
        return E_FAIL;  // never reaches Invoke's caller
    }
    virtual HRESULT Plain() {
        calls.push_back("Plain()");
        return S_OK;
    }
    virtual HRESULT Described(std::int32_t a, std::int32_t b) {
        calls.push_back("Described(" + std::to_string(a) + "," + std::to_string(b) + ")");
        return S_OK;
    }
    // Records nothing: the test judges this handler by the HRESULT that Invoke makes of the
    // exception.
    virtual HRESULT Throws() { throw std::bad_alloc(); }
    virtual HRESULT ForeignSink() {
        calls.push_back("ForeignSink()");
        return S_OK;
    }
    virtual HRESULT ForeignIid() {
        calls.push_back("ForeignIid()");
        return S_OK;
    }

    // Describes DISPID 3 at run time when `describe` is set.
    HRESULT GetFuncInfoFromId(const IID& iid, DISPID id, LCID, atl::FuncInfo& info) override {
        // Answers for exactly one interface and id, and only once `describe` is set. Until then
        // E_NOTIMPL leaves entry 3 without a description, and Invoke is expected to return S_OK
        // without calling the handler.
        if (!describe || iid != DIID_TestEvents || id != 3) return E_NOTIMPL;
        info = runtimeInfo;
        return S_OK;
    }

    // Only declared here, because the table it returns names handlers of the completed class and
    // therefore has to follow it.
    static std::span<const atl::SinkEntry<TestSink>> GetSinkMap();

    std::vector<std::string> calls;
    bool describe = false;
    // The default fits Described, which takes two 32-bit integers. Tests overwrite it to supply
    // descriptions that do not fit.
    atl::FuncInfo runtimeInfo{CC_STDCALL, VT_EMPTY, 2, {VT_I4, VT_I4}};
};

// These are constexpr because MakeSinkEntry takes them as template arguments. The count and the
// type list have to agree with the handler: Named takes a BSTR and a 32-bit integer, hence 2 and
// {VT_BSTR, VT_I4}.
constexpr atl::FuncInfo kTextNumber{CC_STDCALL, VT_EMPTY, 2, {VT_BSTR, VT_I4}};
constexpr atl::FuncInfo kNone{CC_STDCALL, VT_EMPTY, 0, {}};

// Entry 3 carries no description and so depends on GetFuncInfoFromId. Entry 5 has sink id 8
// instead of 7 and entry 6 names the other interface, so neither handler may ever run for this
// sink.
const atl::SinkEntry<TestSink> kMap[] = {
    atl::MakeSinkEntry<&TestSink::Named, kTextNumber>(kSinkId, DIID_TestEvents, 1),
    atl::MakeSinkEntry<&TestSink::Plain, kNone>(kSinkId, DIID_TestEvents, 2),
    atl::MakeSinkEntry<&TestSink::Described>(kSinkId, DIID_TestEvents, 3),
    atl::MakeSinkEntry<&TestSink::Throws, kNone>(kSinkId, DIID_TestEvents, 4),
    atl::MakeSinkEntry<&TestSink::ForeignSink, kNone>(kSinkId + 1, DIID_TestEvents, 5),
    atl::MakeSinkEntry<&TestSink::ForeignIid, kNone>(kSinkId, DIID_OtherEvents, 6),
};
std::span<const atl::SinkEntry<TestSink>> TestSink::GetSinkMap() { return kMap; }

// Passes null for the result, the exception information and the argument error, so a test sees
// only the returned HRESULT and what the handlers recorded.
HRESULT InvokeWith(TestSink& sink, DISPID id, DispArgs& args) {
    return sink.Invoke(id, IID_NULL, 0, DISPATCH_METHOD, args.Params(), nullptr, nullptr, nullptr);
}

TEST(DispEvent, CallsTheHandlerWithConvertedArgumentsAndAnswersSOk) {
    TestSink sink;
    DispArgs args;
    // The arguments are added in declared order. The "ö" makes the test cover a character outside
    // ASCII on its way into a BSTR and back.
    args.Text("Motör.c").Long(42);
    EXPECT_EQ(InvokeWith(sink, 1, args), S_OK) << "the handler's E_FAIL does not reach the caller";
    DispArgs none;
    EXPECT_EQ(InvokeWith(sink, 2, none), S_OK);
    EXPECT_EQ(sink.calls, (std::vector<std::string>{"Named(Motör.c,42)", "Plain()"}));
}

TEST(DispEvent, EntriesOfOtherSinksOrInterfacesAndUnknownIdsCallNothing) {
    TestSink sink;
    // Ids 5 and 6 are in the map but belong to another sink id or interface, while 0, 99 and -1
    // are not in it at all. Both kinds answer S_OK, so a source cannot tell that an event was
    // ignored.
    for (DISPID id : {5, 6, 0, 99, -1}) {
        DispArgs none;
        EXPECT_EQ(InvokeWith(sink, id, none), S_OK) << id;
    }
    EXPECT_TRUE(sink.calls.empty());
}

TEST(DispEvent, EntryWithoutDescriptionAsksGetFuncInfoFromId) {
    TestSink sink;
    DispArgs args;
    // The same two integers serve all four calls below; only the description changes between them.
    args.Long(1).Long(2);
    EXPECT_EQ(InvokeWith(sink, 3, args), S_OK);
    EXPECT_TRUE(sink.calls.empty()) << "no description: nothing called";

    sink.describe = true;
    EXPECT_EQ(InvokeWith(sink, 3, args), S_OK);
    EXPECT_EQ(sink.calls, (std::vector<std::string>{"Described(1,2)"}));

    // The description now claims a string first, while the handler and the arguments both have an
    // integer there.
    sink.runtimeInfo = {CC_STDCALL, VT_EMPTY, 2, {VT_BSTR, VT_I4}};  // does not fit the handler
    EXPECT_EQ(InvokeWith(sink, 3, args), DISP_E_TYPEMISMATCH);
    // 100 declared parameters stand against two arguments, which has to be refused before any
    // call. The size check below then still finds just the one call that succeeded earlier.
    sink.runtimeInfo = {CC_STDCALL, VT_EMPTY, 100, {}};
    EXPECT_EQ(InvokeWith(sink, 3, args), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(sink.calls.size(), 1u);
}

TEST(DispEvent, MismatchedArgumentsCallNothing) {
    TestSink sink;
    // Event 1 wants a string and a number: `fewer` has one argument, `swapped` has both in the
    // wrong order. `extra` goes to event 2, which takes none.
    DispArgs fewer, swapped, extra;
    fewer.Text("x");
    swapped.Long(1).Text("x");
    extra.Long(1);
    EXPECT_EQ(InvokeWith(sink, 1, fewer), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(InvokeWith(sink, 1, swapped), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(InvokeWith(sink, 2, extra), DISP_E_BADPARAMCOUNT);
    EXPECT_TRUE(sink.calls.empty());
}

TEST(DispEvent, OutOfMemoryInAHandlerStaysInsideInvoke) {
    TestSink sink;
    DispArgs none;
    // The exception must not cross Invoke, whose caller knows only HRESULTs, so std::bad_alloc
    // comes back as E_OUTOFMEMORY.
    EXPECT_EQ(InvokeWith(sink, 4, none), E_OUTOFMEMORY);
}

TEST(DispEvent, QueryInterfaceAndFixedCounting) {
    TestSink sink;
    // Starts as a non-null value so that the null check after a failed query proves the sink
    // cleared the pointer itself.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(sink.QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(sink.QueryInterface(IID_NULL, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    for (const IID* iid : {&IID_IUnknown, &IID_IDispatch, &DIID_TestEvents}) {
        out = nullptr;
        EXPECT_EQ(sink.QueryInterface(*iid, &out), S_OK);
        // The event interface is answered with the same IDispatch pointer as the two standard
        // ones, since events arrive through Invoke.
        EXPECT_EQ(out, static_cast<IDispatch*>(&sink));
    }
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(sink.QueryInterface(DIID_OtherEvents, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // The sink lives on the stack, so its count stays at 1 and Release must not destroy it, not
    // even the unpaired one after the loop.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sink.AddRef(), 1u);
        EXPECT_EQ(sink.Release(), 1u);
    }
    EXPECT_EQ(sink.Release(), 1u);
}

// A source whose steps of subscription can each be made to fail.
class Source final : public IConnectionPointContainer, public IConnectionPoint {
public:
    HRESULT QueryInterface(const IID& iid, void** object) override {
        *object = nullptr;
        if (iid == IID_IConnectionPointContainer && offerContainer) {
            *object = static_cast<IConnectionPointContainer*>(this);
        } else if (iid == IID_IUnknown) {
            *object = static_cast<IConnectionPointContainer*>(this);
        } else {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    com::ULONG AddRef() override { return ++refs; }
    com::ULONG Release() override { return --refs; }
    HRESULT EnumConnectionPoints(com::IEnumConnectionPoints**) override { return E_NOTIMPL; }
    HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** point) override {
        *point = nullptr;
        if (FAILED(findResult)) return findResult;
        if (iid != DIID_TestEvents) return CONNECT_E_NOCONNECTION;
        *point = this;
        AddRef();
        return S_OK;
    }
    HRESULT GetConnectionInterface(IID*) override { return E_NOTIMPL; }
    HRESULT GetConnectionPointContainer(IConnectionPointContainer**) override { return E_NOTIMPL; }
    HRESULT Advise(IUnknown* sink, com::DWORD* cookie) override {
        *cookie = 0x1234;  // written even when failing, as some sources do
        if (FAILED(adviseResult)) return adviseResult;
        advised = sink;
        return S_OK;
    }
    HRESULT Unadvise(com::DWORD cookie) override {
        unadvised.push_back(cookie);
        return cookie == 0x1234 ? S_OK : CONNECT_E_NOCONNECTION;
    }
    HRESULT EnumConnections(com::IEnumConnections**) override { return E_NOTIMPL; }

    bool offerContainer = true;
    HRESULT findResult = S_OK;
    HRESULT adviseResult = S_OK;
    IUnknown* advised = nullptr;
    std::vector<std::uint32_t> unadvised;
    std::uint32_t refs = 0;
};

TEST(DispEvent, AdviseStoresTheCookieOnlyOnSuccess) {
    struct Case {
        const char* name;
        bool container;
        HRESULT find, advise, expected;
    } cases[] = {
        {"no container", false, S_OK, S_OK, E_NOINTERFACE},
        {"no connection point", true, CONNECT_E_NOCONNECTION, S_OK, CONNECT_E_NOCONNECTION},
        {"advise refused", true, S_OK, CONNECT_E_ADVISELIMIT, CONNECT_E_ADVISELIMIT},
        {"subscribed", true, S_OK, S_OK, S_OK},
    };
    for (const Case& c : cases) {
        Source source;
        source.offerContainer = c.container;
        source.findResult = c.find;
        source.adviseResult = c.advise;
        TestSink sink;
        // A sink that has never subscribed holds 0xFEFEFEFE as its cookie, and every failed
        // attempt below has to leave that value in place.
        EXPECT_EQ(sink.eventCookie_, 0xFEFEFEFEu) << c.name;
        EXPECT_EQ(sink.DispEventAdvise(static_cast<IConnectionPointContainer*>(&source)), c.expected) << c.name;
        // In the "advise refused" case the source has already written 0x1234 before it fails, so
        // the cookie may be stored only once the result is known to be a success.
        EXPECT_EQ(sink.eventCookie_, c.expected == S_OK ? 0x1234u : 0xFEFEFEFEu) << c.name;
        EXPECT_EQ(source.advised, c.expected == S_OK ? static_cast<IUnknown*>(&sink) : nullptr) << c.name;
        EXPECT_EQ(source.refs, 0u) << c.name << ": container and point released";
    }
}

TEST(DispEvent, UnadviseUsesTheStoredCookieWhateverItsValueAndResetsIt) {
    Source source;
    // The cast picks one of the two IUnknown bases of Source; without it the conversion would be
    // ambiguous.
    IUnknown* unk = static_cast<IConnectionPointContainer*>(&source);
    TestSink never;
    // The sink does not check for a subscription first: it passes 0xFEFEFEFE on, and the refusal
    // comes from the source. That is why this value leads the `unadvised` list below.
    EXPECT_EQ(never.DispEventUnadvise(unk), CONNECT_E_NOCONNECTION);
    TestSink sink;
    ASSERT_EQ(sink.DispEventAdvise(unk), S_OK);
    EXPECT_EQ(sink.DispEventUnadvise(unk), S_OK);
    EXPECT_EQ(sink.eventCookie_, 0xFEFEFEFEu);
    EXPECT_EQ(source.unadvised, (std::vector<std::uint32_t>{0xFEFEFEFE, 0x1234}));
    EXPECT_EQ(sink.DispEventAdvise(nullptr), E_POINTER);
    EXPECT_EQ(source.refs, 0u);
}

}  // namespace
