/*
 * Checks how the sink turns the editor's events, fired by dispatch id with variant arguments, into
 * operations on the client that owns it. One table of all events serves as both stimulus and
 * expectation: a test fires each row through the fixture's editor and compares what the recording
 * client noted, or what an event dispatcher was handed in its place. Further tests feed in named,
 * null, oversized, surplus and wrongly typed arguments and look at the HRESULT as well as the
 * operations. The last ones examine the sink as a COM object, its static event table, and a sink
 * without an owner.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "editor/ec_client.h"
#include "platform/com/bstr.h"
#include "platform/com/dispparams.h"
#include "tests/editor/recording_client.h"

namespace editortest {
namespace {

using com::HRESULT;
using testsupport::NullText;
using testsupport::OtherVariant;

// Pairs an event as fired with the operation it must become. The two differ for Init, which is
// fired with one text and reaches the client with an added 0.
struct EventCase {
    com::DISPID dispid;
    std::vector<EcArg> fired;  // declaration order
    EcCall operation;          // what reaches the client
};

// Built once and shared by reference. The order matters to the dispatcher test, which matches the
// events it saw to these rows by index. The values are mixed on purpose: umlauts, backslashes, an
// empty text, and the line numbers 0 and -1.
const std::vector<EventCase>& AllEvents() {
    static const std::vector<EventCase> cases = {
        {1, {"Motör.c", 12}, {"AddBreakpoint", {"Motör.c", 12}}},
        {2, {"C:\\Src\\a.c", 3}, {"RemoveBreakpoint", {"C:\\Src\\a.c", 3}}},
        {3, {"b.c", -1}, {"EnableBreakpoint", {"b.c", -1}}},
        {4, {"", 0}, {"DisableBreakpoint", {"", 0}}},
        {5, {}, {"StepOver", {}}},
        {6, {}, {"StepInto", {}}},
        {7, {}, {"StepOut", {}}},
        {8, {}, {"Exit", {}}},
        {9, {}, {"StartDebugging", {}}},
        {10, {}, {"Restart", {}}},
        {11, {}, {"StopDebugging", {}}},
        {12, {}, {"Break", {}}},
        {13, {"zähler"}, {"GetValue", {"zähler"}}},
        {14, {"w1"}, {"AddWatchVariable", {"w1"}}},
        {15, {"w2"}, {"RemoveWatchVariable", {"w2"}}},
        {16, {}, {"GoToSelection", {}}},
        {17, {"Motör"}, {"Init", {"Motör", 0}}},
        {18, {}, {"RequestA", {}}},
        {19, {"ta"}, {"TextRequestA", {"ta"}}},
        {20, {}, {"RequestB", {}}},
        {21, {""}, {"TextRequestB", {""}}},
        {22, {}, {"RequestC", {}}},
        {23, {"tc"}, {"TextRequestC", {"tc"}}},
    };
    return cases;
}

// The fixture base owns the desktop, so it exists before client_ is built with its address and is
// still there when client_ goes. GoogleTest makes a new fixture for each test, so the list of
// operations starts empty.
class SinkTest : public EditorFixture {
protected:
    SinkTest() : client_(&desktop_) {}
    // Calls the sink without the fixture's editor, for arguments that its plain list of values
    // cannot express, such as named ones. No result, exception or argument index is asked for.
    HRESULT InvokeRaw(com::DISPID id, com::DispArgs& args) {
        return client_.m_sink.Invoke(id, com::IID_NULL, 0, com::DISPATCH_METHOD, args.Params(), nullptr, nullptr,
                                     nullptr);
    }
    RecordingClient client_;
};

TEST_F(SinkTest, EveryEventReachesItsOperationWithConvertedArguments) {
    for (const EventCase& c : AllEvents()) {
        // Comparing with the count before shows that each event caused exactly one operation, and
        // makes sure back() is the one just added.
        const std::size_t before = client_.Operations().size();
        EXPECT_EQ(editor_.Fire(c.dispid, c.fired), com::S_OK) << c.dispid;
        auto ops = client_.Operations();
        ASSERT_EQ(ops.size(), before + 1) << c.dispid;
        EXPECT_EQ(ops.back(), c.operation) << c.dispid;
    }
    EXPECT_TRUE(desktop_.Boxes().empty());
}

TEST_F(SinkTest, AFailingOperationStillAnswersSOkButTheHandlerSeesIt) {
    // The client's operations now report failure. Fire must still get S_OK, since the result of an
    // operation is not passed on to the editor.
    client_.answer = 0;
    for (const EventCase& c : AllEvents()) EXPECT_EQ(editor_.Fire(c.dispid, c.fired), com::S_OK) << c.dispid;
    EXPECT_EQ(client_.Operations().size(), AllEvents().size());
    // Called directly with the default (inline) dispatcher, a handler reports the operation's result.
    EXPECT_EQ(client_.m_sink.StepOver(), com::E_FAIL);
    client_.answer = 1;
    EXPECT_EQ(client_.m_sink.StepOver(), com::S_OK);
    // A handler called directly also accepts a null text.
    EXPECT_EQ(client_.m_sink.AddBreakpoint(nullptr, 4), com::S_OK);
}

// In a dispatch call a named argument carries its parameter's position, here 0 for the file and 1
// for the line. The first call gives the line before the file and still arrives as ("named.c",
// 77); the second mixes a positional file with a named line and arrives as ("mixed.c", 5).
TEST_F(SinkTest, NamedArgumentsAreTakenByPosition) {
    com::DispArgs bothNamed, lineNamed;
    bothNamed.NamedLong(1, 77).NamedText(0, "named.c");
    lineNamed.Text("mixed.c").NamedLong(1, 5);
    EXPECT_EQ(InvokeRaw(editor::DISPID_RemoveBreakpoint, bothNamed), com::S_OK);
    EXPECT_EQ(InvokeRaw(editor::DISPID_AddBreakpoint, lineNamed), com::S_OK);
    EXPECT_EQ(client_.Operations(),
              (std::vector<EcCall>{{"RemoveBreakpoint", {"named.c", 77}}, {"AddBreakpoint", {"mixed.c", 5}}}));
}

// COM treats a null BSTR as an empty string, so the sink has to accept it as a text. Only event 1
// takes a line as well and so needs a second argument; the other ids take the text alone.
TEST_F(SinkTest, ANullBstrArrivesAsTheEmptyText) {
    for (com::DISPID id : {1, 13, 17, 23}) {
        const std::vector<EcArg> args = id == 1 ? std::vector<EcArg>{NullText{}, 9} : std::vector<EcArg>{NullText{}};
        EXPECT_EQ(editor_.Fire(id, args), com::S_OK) << id;
    }
    EXPECT_EQ(client_.Operations(),
              (std::vector<EcCall>{
                  {"AddBreakpoint", {"", 9}}, {"GetValue", {""}}, {"Init", {"", 0}}, {"TextRequestC", {""}}}));
}

// A huge text from the editor (a 1 MB file name, a 4 MB variable name) is cut to the sink's room
// on arrival, at a character boundary, before anything logs, queues or keeps it.
TEST_F(SinkTest, TextsBeyondTheirRoomAreCutAtACharacterBoundaryOnArrival) {
    const std::size_t room = CEcDebugSink::kTextRoom;
    // The single "x" puts the first byte of every "ö" at an odd offset, so an even room ends
    // between its two bytes. With a room of 8, "x" and three "ö" fill 7 bytes and the eighth would
    // be half a character, so 7 are kept; that is the room - 1 expected below.
    std::string file = "x";
    while (file.size() < (std::size_t{1} << 20)) file += "ö";  // two bytes each: the room ends inside one
    // One byte per character, so this text is cut at exactly the room.
    const std::string name(std::size_t{4} << 20, 'v');
    EXPECT_EQ(editor_.Fire(editor::DISPID_AddBreakpoint, {file, 7}), com::S_OK);
    EXPECT_EQ(editor_.Fire(editor::DISPID_GetValue, {name}), com::S_OK);
    // The limit itself: a text that just fills the room must arrive unchanged.
    const std::string fits(room, 'w');
    EXPECT_EQ(editor_.Fire(editor::DISPID_AddWatchVariable, {fits}), com::S_OK);
    EXPECT_EQ(client_.Operations(), (std::vector<EcCall>{{"AddBreakpoint", {file.substr(0, room - 1), 7}},
                                                         {"GetValue", {name.substr(0, room)}},
                                                         {"AddWatchVariable", {fits}}}));
}

// The sink names each event and says whether it changes state or only asks; a query carries the
// key it merges by (its name and text).
TEST_F(SinkTest, EventsAreNamedAndClassedForTheSessionsLane) {
    std::vector<editor::EditorEvent> seen;
    // With a dispatcher set, the sink hands over the event instead of running it. This one only
    // stores them, which is why no operation may show up at the end.
    client_.SetEventDispatcher([&](editor::EditorEvent event) { seen.push_back(event); });
    for (const EventCase& c : AllEvents()) EXPECT_EQ(editor_.Fire(c.dispid, c.fired), com::S_OK) << c.dispid;
    // The dispatcher refers to the local seen, and client_ lives longer than this test body, so it
    // is taken out again.
    client_.SetEventDispatcher(nullptr);
    // Has to stop the test on a mismatch, because the loop uses the same index for both lists.
    ASSERT_EQ(seen.size(), AllEvents().size());
    // GoToSelection is not one: it moves the controller's location to the selection.
    const std::set<std::string> queries = {"GetValue",     "RequestA",     "RequestB",    "RequestC",
                                           "TextRequestA", "TextRequestB", "TextRequestC"};
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const EventCase& c = AllEvents()[i];
        EXPECT_EQ(seen[i].name, c.operation.method) << c.dispid;
        const bool query = queries.count(c.operation.method) != 0;
        EXPECT_EQ(seen[i].kind, query ? editor::EditorEventKind::kQuery : editor::EditorEventKind::kChangesState)
            << c.dispid;
        if (query) {
            // Each query that has an argument has a text as its first, so std::get finds a string;
            // the others count as having an empty text.
            const std::string text = c.fired.empty() ? std::string() : std::get<std::string>(c.fired[0]);
            // For GetValue the key is the name, a zero byte and "zähler"; for RequestA it is the
            // name and the zero byte alone. The byte is built with std::string(1, '\0') because
            // appending the literal "\0" would add nothing.
            EXPECT_EQ(seen[i].key, c.operation.method + std::string(1, '\0') + text) << c.dispid;
        }
    }
    EXPECT_TRUE(client_.Operations().empty());  // queued, never run
}

TEST_F(SinkTest, UnknownDispidsAreAnsweredWithSOkAndCallNothing) {
    // 0 and 24 lie just outside the known range of 1 to 23. The arguments do not matter here,
    // while a known id with unsuitable arguments is answered with an error.
    for (com::DISPID id : {0, 24, 25, 100, -1, -4}) EXPECT_EQ(editor_.Fire(id, {"x", 1}), com::S_OK) << id;
    EXPECT_TRUE(client_.Operations().empty());
}

// The number of arguments and their types must match the event exactly, and nothing is converted:
// a VT_I2 is refused where the table says VT_I4, and the text "1" is no line number. Init with two
// arguments is refused too, although its operation has two, because the event itself carries only
// one.
TEST_F(SinkTest, ArgumentsThatDoNotMatchTheEventTableCallNothing) {
    struct Case {
        com::DISPID id;
        std::vector<EcArg> args;
        HRESULT expected;
    } cases[] = {
        {1, {"a.c"}, com::DISP_E_BADPARAMCOUNT},
        {1, {"a.c", 1, 2}, com::DISP_E_BADPARAMCOUNT},
        {5, {1}, com::DISP_E_BADPARAMCOUNT},
        {13, {}, com::DISP_E_BADPARAMCOUNT},
        {17, {"m", 0}, com::DISP_E_BADPARAMCOUNT},
        {1, {1, "a.c"}, com::DISP_E_TYPEMISMATCH},
        {2, {"a.c", "1"}, com::DISP_E_TYPEMISMATCH},
        {3, {"a.c", OtherVariant{com::VT_I2}}, com::DISP_E_TYPEMISMATCH},
        {13, {7}, com::DISP_E_TYPEMISMATCH},
        {19, {testsupport::EmptyValue{}}, com::DISP_E_TYPEMISMATCH},
        {21, {OtherVariant{com::VT_BSTR | com::VT_BYREF}}, com::DISP_E_TYPEMISMATCH},
    };
    for (const Case& c : cases) EXPECT_EQ(editor_.Fire(c.id, c.args), c.expected) << c.id;
    EXPECT_TRUE(client_.Operations().empty());
}

TEST_F(SinkTest, QueryInterfaceFollowsItsRules) {
    auto& sink = client_.m_sink;
    // A pointer that is not null, so that the check after the failed query shows the sink really
    // set it to null.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(sink.QueryInterface(com::IID_IUnknown, nullptr), com::E_POINTER);
    EXPECT_EQ(sink.QueryInterface(com::IID_NULL, &out), com::E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    void* first = nullptr;
    for (const com::IID* iid : {&editor::DIID__IEcDebugEvents, &com::IID_IUnknown, &com::IID_IDispatch}) {
        out = nullptr;
        EXPECT_EQ(sink.QueryInterface(*iid, &out), com::S_OK) << com::ToString(*iid);
        EXPECT_NE(out, nullptr);
        // COM compares objects by their IUnknown pointer; this sink goes further and must give one
        // and the same pointer for all three ids.
        if (!first) first = out;
        EXPECT_EQ(out, first) << "the same sink for every id";
    }
    EXPECT_EQ(first, static_cast<com::IDispatch*>(&sink));
    // Interfaces and the class of the editor's side, which the sink must not claim to be.
    for (const com::IID* iid : {&editor::IID_IEcDebug, &editor::CLSID_EcDebug, &com::IID_IConnectionPoint,
                                &com::IID_IConnectionPointContainer}) {
        out = reinterpret_cast<void*>(1);
        EXPECT_EQ(sink.QueryInterface(*iid, &out), com::E_NOINTERFACE) << com::ToString(*iid);
        EXPECT_EQ(out, nullptr);
    }
    // The count stays at 1 whatever is called, even with more releases than references: the sink
    // is a member of the client, so its lifetime is the client's and not the count's.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(sink.AddRef(), 1u);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(sink.Release(), 1u);
}

// The sink is reached by dispatch id through Invoke. It offers no type information or name lookup,
// and the parameter types of an event come from its static table instead.
TEST_F(SinkTest, HasNoTypeInformation) {
    auto& sink = client_.m_sink;
    std::uint32_t count = 5;
    com::ITypeInfo* info = nullptr;
    com::DISPID id = 0;
    std::u16string nameText = u"AddBreakpoint";
    com::OLECHAR* names[] = {const_cast<com::OLECHAR*>(com::AsOleChars(nameText.c_str()))};
    atl::FuncInfo fi;
    EXPECT_EQ(sink.GetTypeInfoCount(&count), com::E_NOTIMPL);
    EXPECT_EQ(sink.GetTypeInfo(0, 0, &info), com::E_NOTIMPL);
    EXPECT_EQ(sink.GetIDsOfNames(com::IID_NULL, names, 1, 0, &id), com::E_NOTIMPL);
    EXPECT_EQ(sink.GetFuncInfoFromId(editor::DIID__IEcDebugEvents, 1, 0, fi), com::E_NOTIMPL);
}

// Events in neither set take no arguments: 23 less 4 less 7 leaves 12 of them. The types matter
// because they decide which arguments Invoke accepts.
TEST(EcDebugSink, EventTableHasOneEntryPerEventWithItsCallDescription) {
    const std::set<com::DISPID> fileLine = {1, 2, 3, 4};
    const std::set<com::DISPID> text = {13, 14, 15, 17, 19, 21, 23};
    std::set<com::DISPID> seen;
    for (const auto& entry : CEcDebugSink::GetSinkMap()) {
        EXPECT_EQ(entry.sinkId, 55555u);
        EXPECT_EQ(*entry.iid, editor::DIID__IEcDebugEvents);
        ASSERT_NE(entry.info, nullptr);
        EXPECT_EQ(entry.info->cc, com::CC_STDCALL);
        EXPECT_EQ(entry.info->vtReturn, com::VT_EMPTY);
        std::vector<com::VARTYPE> types(entry.info->Types().begin(), entry.info->Types().end());
        std::vector<com::VARTYPE> expected = fileLine.count(entry.dispid)
                                                 ? std::vector<com::VARTYPE>{com::VT_BSTR, com::VT_I4}
                                             : text.count(entry.dispid) ? std::vector<com::VARTYPE>{com::VT_BSTR}
                                                                        : std::vector<com::VARTYPE>{};
        EXPECT_EQ(types, expected) << entry.dispid;
        // insert reports false for an id already in the set, which would mean two table entries
        // for one event.
        EXPECT_TRUE(seen.insert(entry.dispid).second) << "duplicate " << entry.dispid;
    }
    // 23 different whole numbers with 1 as the smallest and 23 as the largest leave no gap.
    EXPECT_EQ(seen.size(), 23u);
    EXPECT_EQ(*seen.begin(), 1);
    EXPECT_EQ(*seen.rbegin(), 23);
}

// A sink without an owner has nobody to call: the handler itself reports E_FAIL, while the same
// situation through Invoke is still answered with S_OK, just as for a failing operation.
TEST(EcDebugSink, WithoutOwnerNothingIsCalled) {
    CEcDebugSink sink;
    EXPECT_EQ(sink.eventCookie_, 0xFEFEFEFEu);
    EXPECT_EQ(sink.m_pOwner, nullptr);
    EXPECT_EQ(sink.StepOver(), com::E_FAIL);
    com::DispArgs args;
    args.Text("a.c").Long(1);
    EXPECT_EQ(sink.Invoke(1, com::IID_NULL, 0, com::DISPATCH_METHOD, args.Params(), nullptr, nullptr, nullptr),
              com::S_OK);
}

}  // namespace
}  // namespace editortest
