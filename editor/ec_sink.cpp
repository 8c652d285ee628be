/*
 * Turns the events fired by the editor into operations of the owning client. kSinkMap ties each
 * DISPID to a handler; the handler copies its arguments into a lambda and passes it through
 * Deliver or DeliverQuery to Hand, which binds it to the owner and gives it to the client's
 * DispatchEvent. The dispatcher may run it at once or queue it, so the lambdas hold std::string
 * copies and not the editor's BSTRs. For the same reason the returned HRESULT reflects the
 * operation's result only if it has finished by then.
 */
#include "editor/ec_sink.h"

#include <atomic>
#include <memory>
#include <string>

#include "editor/ec_client.h"
#include "platform/codepage.h"
#include "platform/com/bstr.h"

namespace {

using atl::FuncInfo;
using atl::MakeSinkEntry;
using com::CC_STDCALL;
using com::VT_BSTR;
using com::VT_EMPTY;
using com::VT_I4;
using editor::DIID__IEcDebugEvents;
using editor::kEcDebugSinkId;

// The three call descriptions of the editor's events.
constexpr FuncInfo kFileLine{CC_STDCALL, VT_EMPTY, 2, {VT_BSTR, VT_I4}};
// Count and type list must agree with the parameters of the handlers they are paired with, because
// the event's arguments are unpacked by them: 2 with VT_BSTR, VT_I4 fits AddBreakpoint(BSTR,
// LONG), and 0 fits StepOver().
constexpr FuncInfo kNoArgs{CC_STDCALL, VT_EMPTY, 0, {}};
constexpr FuncInfo kText{CC_STDCALL, VT_EMPTY, 1, {VT_BSTR}};

using S = CEcDebugSink;
// The last argument is the event's DISPID and must equal its value in EcDebugEvent
// (editor/ec_debug.h); GetValue, for example, is 13 in both. A wrong number would send the event
// to another handler. A new event needs an entry here besides its handler.
constexpr atl::SinkEntry<S> kSinkMap[] = {
    MakeSinkEntry<&S::AddBreakpoint, kFileLine>(kEcDebugSinkId, DIID__IEcDebugEvents, 1),
    MakeSinkEntry<&S::RemoveBreakpoint, kFileLine>(kEcDebugSinkId, DIID__IEcDebugEvents, 2),
    MakeSinkEntry<&S::EnableBreakpoint, kFileLine>(kEcDebugSinkId, DIID__IEcDebugEvents, 3),
    MakeSinkEntry<&S::DisableBreakpoint, kFileLine>(kEcDebugSinkId, DIID__IEcDebugEvents, 4),
    MakeSinkEntry<&S::StepOver, kNoArgs>(kEcDebugSinkId, DIID__IEcDebugEvents, 5),
    MakeSinkEntry<&S::StepInto, kNoArgs>(kEcDebugSinkId, DIID__IEcDebugEvents, 6),
    MakeSinkEntry<&S::StepOut, kNoArgs>(kEcDebugSinkId, DIID__IEcDebugEvents, 7),
    MakeSinkEntry<&S::Exit, kNoArgs>(kEcDebugSinkId, DIID__IEcDebugEvents, 8),
    MakeSinkEntry<&S::StartDebugging, kNoArgs>(kEcDebugSinkId, DIID__IEcDebugEvents, 9),
    MakeSinkEntry<&S::Restart, kNoArgs>(kEcDebugSinkId, DIID__IEcDebugEvents, 10),
    MakeSinkEntry<&S::StopDebugging, kNoArgs>(kEcDebugSinkId, DIID__IEcDebugEvents, 11),
    MakeSinkEntry<&S::Break, kNoArgs>(kEcDebugSinkId, DIID__IEcDebugEvents, 12),
    MakeSinkEntry<&S::GetValue, kText>(kEcDebugSinkId, DIID__IEcDebugEvents, 13),
    MakeSinkEntry<&S::AddWatchVariable, kText>(kEcDebugSinkId, DIID__IEcDebugEvents, 14),
    MakeSinkEntry<&S::RemoveWatchVariable, kText>(kEcDebugSinkId, DIID__IEcDebugEvents, 15),
    MakeSinkEntry<&S::GoToSelection, kNoArgs>(kEcDebugSinkId, DIID__IEcDebugEvents, 16),
    MakeSinkEntry<&S::Init, kText>(kEcDebugSinkId, DIID__IEcDebugEvents, 17),
    MakeSinkEntry<&S::RequestA, kNoArgs>(kEcDebugSinkId, DIID__IEcDebugEvents, 18),
    MakeSinkEntry<&S::TextRequestA, kText>(kEcDebugSinkId, DIID__IEcDebugEvents, 19),
    MakeSinkEntry<&S::RequestB, kNoArgs>(kEcDebugSinkId, DIID__IEcDebugEvents, 20),
    MakeSinkEntry<&S::TextRequestB, kText>(kEcDebugSinkId, DIID__IEcDebugEvents, 21),
    MakeSinkEntry<&S::RequestC, kNoArgs>(kEcDebugSinkId, DIID__IEcDebugEvents, 22),
    MakeSinkEntry<&S::TextRequestC, kText>(kEcDebugSinkId, DIID__IEcDebugEvents, 23),
};

// Outcome of an operation as seen by the handler: not yet run (handed over), failed, succeeded.
enum Outcome : int { kPending = -1, kFailed = 0, kSucceeded = 1 };

}  // namespace

// The table is a constant with static lifetime, so the span stays valid and all sinks can share
// it.
std::span<const atl::SinkEntry<CEcDebugSink>> CEcDebugSink::GetSinkMap() { return kSinkMap; }

// For events that change something. They get neither a key nor a repeat operation, so nothing
// marks two of them as duplicates.
com::HRESULT CEcDebugSink::Deliver(const char* name, std::function<int(CEcVevazIdezov&)> operation) {
    editor::EditorEvent event;
    event.name = name;
    event.kind = editor::EditorEventKind::kChangesState;
    return Hand(std::move(event), std::move(operation));
}

// For events that just ask. Equal keys mark identical requests, and `again` is the cheaper answer
// for a request merged into one that has just run; without it event.again stays unset.
com::HRESULT CEcDebugSink::DeliverQuery(const char* name, std::string key,
                                        std::function<int(CEcVevazIdezov&)> operation,
                                        std::function<int(CEcVevazIdezov&)> again) {
    editor::EditorEvent event;
    event.name = name;
    event.kind = editor::EditorEventKind::kQuery;
    // The zero character separates name from text, giving "GetValue", zero, "n1" for a variable
    // n1. It cannot occur inside the text, since EditorText stops at the first zero. It has to be
    // a char: the literal "\0" would append nothing.
    event.key = std::string(name) + '\0' + key;
    return Hand(std::move(event), std::move(operation), std::move(again));
}

// The lambdas built here keep a bare pointer to the owner, so a queued event must be run or
// dropped before the client is destroyed.
com::HRESULT CEcDebugSink::Hand(editor::EditorEvent event, std::function<int(CEcVevazIdezov&)> operation,
                                std::function<int(CEcVevazIdezov&)> again) {
    CEcVevazIdezov* owner = m_pOwner;
    if (!owner) return com::E_FAIL;
    // Shared, because a queued operation may finish after this function has returned; atomic,
    // because it may run on another thread.
    auto outcome = std::make_shared<std::atomic<int>>(kPending);
    // The repeat's result is dropped: it answers a different event and must not touch this one's
    // outcome.
    if (again) event.again = [owner, again = std::move(again)] { again(*owner); };
    event.run = [owner, op = std::move(operation), outcome] { outcome->store(op(*owner) != 0 ? kSucceeded : kFailed); };
    owner->DispatchEvent(std::move(event));
    // An operation that ran at once and returned 0 gives E_FAIL. One still queued leaves kPending
    // (-1) and gives S_OK, which then means accepted, not done.
    return outcome->load() == kFailed ? com::E_FAIL : com::S_OK;
}

// Copies an editor text into a narrow string of at most kTextRoom bytes; null gives an empty
// string. The scan goes one unit past the room to tell a full text from one that is too long: with
// a room of 4, "abcd" stops at 4 and is kept, while "abcdef" stops at 5 and is cut to 4.
std::string CEcDebugSink::EditorText(BSTR text) {
    if (!text) return {};
    // Only the room's worth (and a little, for characters of up to four bytes) is converted.
    std::size_t units = 0;
    while (units <= kTextRoom && text[units] != 0) ++units;
    if (units > kTextRoom) {
        units = kTextRoom;
        // Not between the halves of a surrogate pair.
        if ((text[units - 1] & 0xFC00) == 0xD800) --units;
    }
    const std::string narrow = platform::WideToNarrow(std::u16string_view(com::AsUtf16(text), units));
    // A second limit is needed because the first counted UTF-16 units and a unit can become
    // several bytes: three units of two bytes each make 6 and would overrun a room of 4. The cut
    // keeps characters whole.
    return narrow.size() <= kTextRoom ? narrow : platform::CutAtCharBoundary(narrow, kTextRoom);
}

// The text is converted in the capture, on the firing thread, because the BSTR belongs to the
// caller and may be freed once the event returns.
com::HRESULT CEcDebugSink::AddBreakpoint(BSTR file, LONG line) {
    return Deliver("AddBreakpoint",
                   [f = EditorText(file), line](CEcVevazIdezov& c) { return c.AddBreakpoint(f, line); });
}
com::HRESULT CEcDebugSink::RemoveBreakpoint(BSTR file, LONG line) {
    return Deliver("RemoveBreakpoint",
                   [f = EditorText(file), line](CEcVevazIdezov& c) { return c.RemoveBreakpoint(f, line); });
}
com::HRESULT CEcDebugSink::DisableBreakpoint(BSTR file, LONG line) {
    return Deliver("DisableBreakpoint",
                   [f = EditorText(file), line](CEcVevazIdezov& c) { return c.DisableBreakpoint(f, line); });
}
com::HRESULT CEcDebugSink::EnableBreakpoint(BSTR file, LONG line) {
    return Deliver("EnableBreakpoint",
                   [f = EditorText(file), line](CEcVevazIdezov& c) { return c.EnableBreakpoint(f, line); });
}
// With no argument the key is the name and the separator, so any two RequestB events count as
// identical.
com::HRESULT CEcDebugSink::RequestB() {
    return DeliverQuery("RequestB", {}, [](CEcVevazIdezov& c) { return c.RequestB(); });
}
// Converted into a local first because the text is needed twice, in the key and in the operation.
com::HRESULT CEcDebugSink::TextRequestB(BSTR text) {
    std::string t = EditorText(text);
    return DeliverQuery("TextRequestB", t, [t](CEcVevazIdezov& c) { return c.TextRequestB(t); });
}
com::HRESULT CEcDebugSink::RequestC() {
    return DeliverQuery("RequestC", {}, [](CEcVevazIdezov& c) { return c.RequestC(); });
}
com::HRESULT CEcDebugSink::TextRequestC(BSTR text) {
    std::string t = EditorText(text);
    return DeliverQuery("TextRequestC", t, [t](CEcVevazIdezov& c) { return c.TextRequestC(t); });
}
com::HRESULT CEcDebugSink::RequestA() {
    return DeliverQuery("RequestA", {}, [](CEcVevazIdezov& c) { return c.RequestA(); });
}
// The event name in the key keeps this apart from TextRequestB or TextRequestC with the same text.
com::HRESULT CEcDebugSink::TextRequestA(BSTR text) {
    std::string t = EditorText(text);
    return DeliverQuery("TextRequestA", t, [t](CEcVevazIdezov& c) { return c.TextRequestA(t); });
}
// Sent as a state change: two StepOver events mean two steps and must not be merged.
com::HRESULT CEcDebugSink::StepOver() {
    return Deliver("StepOver", [](CEcVevazIdezov& c) { return c.StepOver(); });
}
com::HRESULT CEcDebugSink::StepInto() {
    return Deliver("StepInto", [](CEcVevazIdezov& c) { return c.StepInto(); });
}
com::HRESULT CEcDebugSink::StepOut() {
    return Deliver("StepOut", [](CEcVevazIdezov& c) { return c.StepOut(); });
}
// The 0 is `silent`: an Init that comes from the editor shows its errors.
com::HRESULT CEcDebugSink::Init(BSTR module) {
    return Deliver("Init", [m = EditorText(module)](CEcVevazIdezov& c) { return c.Init(m, 0); });
}
com::HRESULT CEcDebugSink::Exit() {
    return Deliver("Exit", [](CEcVevazIdezov& c) { return c.Exit(); });
}
com::HRESULT CEcDebugSink::StartDebugging() {
    return Deliver("StartDebugging", [](CEcVevazIdezov& c) { return c.StartDebugging(); });
}
com::HRESULT CEcDebugSink::Restart() {
    return Deliver("Restart", [](CEcVevazIdezov& c) { return c.Restart(); });
}
// In CKsxVevazIdezov this sets m_bStopped, which makes Init refuse until StartDebugging clears it,
// so a queue must keep these events in order.
com::HRESULT CEcDebugSink::StopDebugging() {
    return Deliver("StopDebugging", [](CEcVevazIdezov& c) { return c.StopDebugging(); });
}
com::HRESULT CEcDebugSink::Break() {
    return Deliver("Break", [](CEcVevazIdezov& c) { return c.Break(); });
}
// The one query with a repeat operation: ShowValueAgain can answer a merged request from the value
// just read.
com::HRESULT CEcDebugSink::GetValue(BSTR name) {
    std::string n = EditorText(name);
    return DeliverQuery(
        "GetValue", n, [n](CEcVevazIdezov& c) { return c.GetValue(n); },
        [n](CEcVevazIdezov& c) { return c.ShowValueAgain(n); });
}
// Takes a name as GetValue does but is sent as a change, so it is never merged with an identical
// one.
com::HRESULT CEcDebugSink::AddWatchVariable(BSTR name) {
    return Deliver("AddWatchVariable", [n = EditorText(name)](CEcVevazIdezov& c) { return c.AddWatchVariable(n); });
}
com::HRESULT CEcDebugSink::RemoveWatchVariable(BSTR name) {
    return Deliver("RemoveWatchVariable",
                   [n = EditorText(name)](CEcVevazIdezov& c) { return c.RemoveWatchVariable(n); });
}
com::HRESULT CEcDebugSink::GoToSelection() {
    // Not a query: it moves the controller's location to KESTRIX's selection.
    return Deliver("GoToSelection", [](CEcVevazIdezov& c) { return c.GoToSelection(); });
}
