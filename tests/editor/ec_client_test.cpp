#include "editor/ec_client.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <vector>

#include "platform/com/bstr.h"
#include "tests/editor/recording_client.h"

namespace editortest {
namespace {

using com::HRESULT;
using platform::MessageButtons;
using platform::MessageIcon;

// Read during static initialisation: the ids must already hold their values.
const std::string kClassAtStartup = com::ToString(editor::CLSID_EcDebug);

// The whole text of the box expected from an operation called on a client that has no editor
// object.
const char kNotInitialised[] =
    "CEcVevazIdezov::\nDas CEcVevazIdezov-Objekt konnte nicht korrekt initialisiert werden und ist nicht "
    "funktionsfaehig!";
// Ends at "hr==" so that a test can append the result it provoked, for example "80040154".
const char kCreationFailed[] =
    "CEcVevazIdezov::\nCEcVevazIdezov():\nFehler beim Instantiieren des Debug-Objektes:\n"
    "hr = m_ptrEcDebug.CoCreateInstance(CLSID_EcDebug);\nhr==";
const char kInitFailed[] = "CEcVevazIdezov::\nInit():\nFehler bei hr = m_ptrEcDebug->Init(...);\nhr==";
constexpr std::int32_t kNotAdvised = static_cast<std::int32_t>(0xFEFEFEFE);

// A VT_I4 variant owns no memory, so callers may drop the result without VariantClear.
com::VARIANT Long(std::int32_t v) {
    com::VARIANT var;
    var.vt = com::VT_I4;
    var.lVal = v;
    return var;
}

// One row of the table. The name only labels failures; expected.method also serves as the key for
// SetResult, which is why the InitEditor rows carry "Init", the editor's name for that call.
struct Outgoing {
    const char* name;
    std::function<int(CEcVevazIdezov&)> call;
    EcCall expected;  // what the editor receives
};

// Every outgoing operation, with distinct values so that a swapped argument shows.
const std::vector<Outgoing>& OutgoingOperations() {
    // Built once and shared by the tests that loop over it. Umlauts, empty strings and a negative
    // line number are there to show that the conversion to the editor's types changes nothing:
    // "Motör" must arrive as "Motör" and -5 as -5.
    static const std::vector<Outgoing> ops = {
        {"InitEditor", [](CEcVevazIdezov& c) { return c.InitEditor("Motör"); }, {"Init", {"Motör"}}},
        {"InitEditor empty", [](CEcVevazIdezov& c) { return c.InitEditor(""); }, {"Init", {""}}},
        {"TargetHalted", [](CEcVevazIdezov& c) { return c.TargetHalted(); }, {"TargetHalted", {}}},
        {"TargetRunning", [](CEcVevazIdezov& c) { return c.TargetRunning(); }, {"TargetRunning", {}}},
        {"DebuggingStarted", [](CEcVevazIdezov& c) { return c.DebuggingStarted(); }, {"DebuggingStarted", {}}},
        {"DebuggingStopped", [](CEcVevazIdezov& c) { return c.DebuggingStopped(); }, {"DebuggingStopped", {}}},
        {"ConfirmExit", [](CEcVevazIdezov& c) { return c.ConfirmExit(); }, {"ConfirmExit", {}}},
        {"ShowStopLocation",
         [](CEcVevazIdezov& c) { return c.ShowStopLocation("C:\\Src\\Motör.c", 42); },
         {"ShowStopLocation", {"C:\\Src\\Motör.c", 42}}},
        {"ConfirmStepOver",
         [](CEcVevazIdezov& c) { return c.ConfirmStepOver("a.c", 1); },
         {"ConfirmStepOver", {"a.c", 1}}},
        {"ConfirmStepInto",
         [](CEcVevazIdezov& c) { return c.ConfirmStepInto("b.c", -5); },
         {"ConfirmStepInto", {"b.c", -5}}},
        {"ConfirmStepOut", [](CEcVevazIdezov& c) { return c.ConfirmStepOut("", 0); }, {"ConfirmStepOut", {"", 0}}},
        {"ConfirmAddBreakpoint",
         [](CEcVevazIdezov& c) { return c.ConfirmAddBreakpoint("Motör.c", 12, 3, 4); },
         {"ConfirmAddBreakpoint", {"Motör.c", 12, 3, 4}}},
        {"ConfirmRemoveBreakpoint",
         [](CEcVevazIdezov& c) { return c.ConfirmRemoveBreakpoint("x.c", 7, 2); },
         {"ConfirmRemoveBreakpoint", {"x.c", 7, 2}}},
        {"ConfirmEnableBreakpoint",
         [](CEcVevazIdezov& c) { return c.ConfirmEnableBreakpoint("y.c", 8, 3); },
         {"ConfirmEnableBreakpoint", {"y.c", 8, 3}}},
        {"ConfirmDisableBreakpoint",
         [](CEcVevazIdezov& c) { return c.ConfirmDisableBreakpoint("z.c", 9, 4); },
         {"ConfirmDisableBreakpoint", {"z.c", 9, 4}}},
        {"ShowValue", [](CEcVevazIdezov& c) { return c.ShowValue("zähler", Long(5)); }, {"ShowValue", {"zähler", 5}}},
        {"ShowSelection",
         [](CEcVevazIdezov& c) { return c.ShowSelection("s.c", 10, 11); },
         {"ShowSelection", {"s.c", 10, 11}}},
        {"ConfirmStart", [](CEcVevazIdezov& c) { return c.ConfirmStart(""); }, {"ConfirmStart", {""}}},
        {"ConfirmRequestA", [](CEcVevazIdezov& c) { return c.ConfirmRequestA(1); }, {"ConfirmRequestA", {1}}},
        {"ConfirmRequestB", [](CEcVevazIdezov& c) { return c.ConfirmRequestB(2); }, {"ConfirmRequestB", {2}}},
        {"ConfirmRequestC", [](CEcVevazIdezov& c) { return c.ConfirmRequestC(3); }, {"ConfirmRequestC", {3}}},
        {"ConfirmTextRequestA",
         [](CEcVevazIdezov& c) { return c.ConfirmTextRequestA("tä", 1); },
         {"ConfirmTextRequestA", {"tä", 1}}},
        {"ConfirmTextRequestB",
         [](CEcVevazIdezov& c) { return c.ConfirmTextRequestB("", 2); },
         {"ConfirmTextRequestB", {"", 2}}},
        {"ConfirmTextRequestC",
         [](CEcVevazIdezov& c) { return c.ConfirmTextRequestC("c", 3); },
         {"ConfirmTextRequestC", {"c", 3}}},
    };
    return ops;
}

// ---- Identifiers ---------------------------------------------------------------------------------

TEST(EcDebugIds, HoldTheirValuesFromTheStart) {
    // Compares the copy made during static initialisation. If the id were itself filled in at run
    // time by another translation unit, that copy could have been taken too early and would differ
    // here, although a fresh read would look right.
    EXPECT_EQ(kClassAtStartup, "{92709267-D876-4A0C-B4ED-70012FD169DE}");
    EXPECT_EQ(com::ToString(editor::IID_IEcDebug), "{0D465B6A-5F05-468D-9FA7-EA05E4586D41}");
    EXPECT_EQ(com::ToString(editor::DIID__IEcDebugEvents), "{A6AEB0C6-64FA-49A7-9907-6D0F8E39553D}");
}

// ---- Construction and destruction ----------------------------------------------------------------

TEST_F(EditorFixture, ConstructionCreatesSubscribesAndDestructionUndoesBoth) {
    {
        // The inner scope ends the client's life before the checks on destruction below.
        RecordingClient client(&desktop_);
        EXPECT_EQ(registration_.CreateCount(), 1);
        EXPECT_NE(client.m_ptrEcDebug, nullptr);
        EXPECT_EQ(client.m_sink.m_pOwner, &client);
        EXPECT_EQ(client.m_sink.eventCookie_, 1u) << "the stand-in's first cookie";
        EXPECT_EQ(client.m_nEditorState, -1);
        EXPECT_EQ(editor_.ConnectionCount(), 1u);
        // References taken while creating and subscribing must have been given back by now; a
        // forgotten one would make this 2 and leave the count above zero after the scope.
        EXPECT_EQ(editor_.RefCount(), 1u) << "the client keeps exactly one reference";
        EXPECT_EQ(editor_.ConnectionCalls(), (std::vector<EcCall>{{"FindConnectionPoint", {}}, {"Advise", {}}}));
        EXPECT_EQ(client.CheckValid(), 1);
        // Drops the calls made by construction, so that what is recorded after the scope comes
        // from destruction alone.
        editor_.ClearCalls();
    }
    // The connection point is looked up a second time instead of being kept, and Unadvise receives
    // the cookie 1 that Advise handed out.
    EXPECT_EQ(editor_.ConnectionCalls(), (std::vector<EcCall>{{"FindConnectionPoint", {}}, {"Unadvise", {1}}}));
    EXPECT_EQ(editor_.ConnectionCount(), 0u);
    EXPECT_EQ(editor_.RefCount(), 0u);
    EXPECT_TRUE(editor_.Calls().empty()) << "no editor method is called by construction or destruction";
    EXPECT_TRUE(desktop_.Boxes().empty());
}

// With no registration in place, creation fails with 80040154, the standard code for a class that
// is not registered. The constructor reports this in a box and does not throw, so the object
// exists and must refuse each later operation by itself.
TEST(EditorClient, ClassNotRegisteredGivesAnInvalidClient) {
    platform::ScriptedDesktop desktop("Pontiva Test");
    {
        RecordingClient client(&desktop);
        ASSERT_EQ(desktop.Boxes().size(), 1u);
        const platform::RecordedBox box = desktop.Boxes()[0];
        EXPECT_EQ(box.text, std::string(kCreationFailed) + "80040154");
        EXPECT_EQ(box.caption, "Pontiva Test");
        EXPECT_EQ(box.icon, MessageIcon::Error);
        EXPECT_EQ(box.buttons, MessageButtons::Ok);
        EXPECT_EQ(client.m_ptrEcDebug, nullptr);
        EXPECT_EQ(client.m_sink.m_pOwner, nullptr);
        // The sink was never connected, so the cookie still has its "not subscribed" value and the
        // owner above is null.
        EXPECT_EQ(client.m_sink.eventCookie_, 0xFEFEFEFEu);

        // Clearing before each call makes the comparison exact: an operation returns 0 and shows
        // the box once, neither silently nor twice.
        for (const Outgoing& op : OutgoingOperations()) {
            desktop.Clear();
            EXPECT_EQ(op.call(client), 0) << op.name;
            EXPECT_EQ(desktop.BoxTexts(), (std::vector<std::string>{kNotInitialised})) << op.name;
        }
        desktop.Clear();
        EXPECT_EQ(client.CheckValid(), 0);
        EXPECT_EQ(desktop.BoxTexts(), (std::vector<std::string>{kNotInitialised}));
        EXPECT_TRUE(client.Operations().empty());
    }
}

TEST_F(EditorFixture, FailedCreationShowsTheResultInLowerCaseHexAndReceivesNoEvents) {
    // This code contains a letter, so the expected "8007000e" also pins lower-case digits, which
    // the all-decimal 80040154 cannot do.
    registration_.FailCreation(com::E_OUTOFMEMORY);
    RecordingClient client(&desktop_);
    EXPECT_EQ(desktop_.BoxTexts(), (std::vector<std::string>{std::string(kCreationFailed) + "8007000e"}));
    EXPECT_EQ(client.m_ptrEcDebug, nullptr);
    EXPECT_EQ(editor_.ConnectionCount(), 0u);
    EXPECT_EQ(editor_.Fire(editor::DISPID_AddBreakpoint, {"a.c", 1}), com::S_FALSE) << "nobody subscribed";
    EXPECT_TRUE(client.Operations().empty());
    EXPECT_EQ(editor_.RefCount(), 0u);
}

// Losing the events is not treated as losing the editor: no box appears and outgoing calls still
// succeed.
TEST_F(EditorFixture, FailedSubscriptionIsSilentAndTheClientStaysValid) {
    struct Case {
        const char* name;
        std::function<void(testsupport::EcStandinInproc&)> arrange;
        // Shows how far destruction gets in each case. After a refused Advise the point is still
        // found and Unadvise is called with kNotAdvised; without a point the lookup is the last
        // step; without a container nothing is called.
        std::vector<EcCall> onDestruction;
    } cases[] = {
        {"Advise refused",
         [](auto& e) { e.SetResult("Advise", com::CONNECT_E_ADVISELIMIT); },
         {{"FindConnectionPoint", {}}, {"Unadvise", {kNotAdvised}}}},
        {"no connection point",
         [](auto& e) { e.SetResult("FindConnectionPoint", com::CONNECT_E_NOCONNECTION); },
         {{"FindConnectionPoint", {}}}},
        {"no container", [](auto& e) { e.SetOffersEvents(false); }, {}},
    };
    for (const Case& c : cases) {
        testsupport::EcStandinInproc editor;
        testsupport::EcStandinRegistration registration(editor);
        // Must come before the client is built, because the subscription happens in its
        // constructor.
        c.arrange(editor);
        {
            RecordingClient client(&desktop_);
            EXPECT_EQ(client.m_sink.eventCookie_, 0xFEFEFEFEu) << c.name;
            EXPECT_EQ(editor.ConnectionCount(), 0u) << c.name;
            // Proves that the client still reaches the editor although it receives no events from
            // it.
            EXPECT_EQ(client.ConfirmExit(), 1) << c.name;
            EXPECT_EQ(client.m_nEditorState, -1) << c.name;
            editor.ClearCalls();
        }
        EXPECT_EQ(editor.ConnectionCalls(), c.onDestruction) << c.name;
        EXPECT_EQ(editor.RefCount(), 0u) << c.name;
        EXPECT_TRUE(desktop_.Boxes().empty()) << c.name;
    }
}

// ---- Outgoing operations -------------------------------------------------------------------------

TEST_F(EditorFixture, EachOutgoingOperationCallsItsEditorMethodWithConvertedArguments) {
    for (const Outgoing& op : OutgoingOperations()) {
        RecordingClient client(&desktop_);
        editor_.ClearCalls();
        EXPECT_EQ(op.call(client), 1) << op.name;
        // Comparing with a one-element list also rules out additional editor calls, not just a
        // wrong one.
        EXPECT_EQ(editor_.Calls(), (std::vector<EcCall>{op.expected})) << op.name;
    }
    EXPECT_TRUE(desktop_.Boxes().empty());
    EXPECT_EQ(editor_.RefCount(), 0u);
}

TEST_F(EditorFixture, OnlySOkCountsExceptForInitEditor) {
    // S_FALSE and 2 are success codes other than S_OK, the last two are failures. InitEditor
    // accepts any success code, while the other operations accept S_OK alone: for the answer 2,
    // InitEditor returns 1 and ShowValue returns 0.
    for (HRESULT answer : {com::S_FALSE, HRESULT{2}, com::E_FAIL, com::RPC_E_DISCONNECTED}) {
        for (const Outgoing& op : OutgoingOperations()) {
            // A new client starts at run state -1. With a reused one, a report could be skipped as
            // a repeat and return 1 without the editor's answer being used.
            RecordingClient client(&desktop_);
            desktop_.Clear();
            editor_.SetResult(op.expected.method, answer);
            const bool init = op.expected.method == "Init";
            EXPECT_EQ(op.call(client), init && com::SUCCEEDED(answer) ? 1 : 0) << op.name << " " << answer;
            // InitEditor is the one outgoing operation that reports a failed result in a box; the
            // others show it only in their return value.
            if (init && com::FAILED(answer)) {
                // Room for the eight digits of a 32-bit result and the terminator. The cast is
                // needed because %x takes an unsigned value; E_FAIL gives "80004005".
                char hex[16];
                std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(answer));
                EXPECT_EQ(desktop_.BoxTexts(), (std::vector<std::string>{kInitFailed + std::string(hex)})) << op.name;
                EXPECT_EQ(desktop_.Boxes()[0].icon, MessageIcon::Error);
            } else {
                EXPECT_TRUE(desktop_.Boxes().empty()) << op.name << " " << answer;
            }
            // Results are stored per method name, so this one is put back before another row or
            // answer is tried.
            editor_.SetResult(op.expected.method, com::S_OK);
        }
    }
}

TEST_F(EditorFixture, BstrAllocationFailureThrowsAndCallsNothing) {
    RecordingClient client(&desktop_);
    editor_.ClearCalls();
    // Arms a single failure, which the next allocation uses up; that is why it is armed again
    // before the second call.
    com::FailNextBstrAllocations(1);
    EXPECT_THROW(client.ShowStopLocation("a.c", 1), std::bad_alloc);
    com::FailNextBstrAllocations(1);
    // Even an empty text needs a BSTR of its own, so this call fails like the one with a real
    // name.
    EXPECT_THROW(client.InitEditor(""), std::bad_alloc);
    EXPECT_TRUE(editor_.Calls().empty());
    EXPECT_EQ(client.ShowStopLocation("a.c", 1), 1) << "the next call works again";
}

TEST_F(EditorFixture, ShowValuePassesTheVariantAndLeavesItToTheCaller) {
    RecordingClient client(&desktop_);
    editor_.ClearCalls();
    com::VARIANT text;
    text.vt = com::VT_BSTR;
    // Release hands the string to the variant, which from here on owns it until VariantClear
    // below.
    text.bstrVal = com::BString::FromNarrow("0x1F").Release();
    com::VARIANT empty;
    EXPECT_EQ(client.ShowValue("reg", text), 1);
    EXPECT_EQ(client.ShowValue("none", empty), 1);
    // Reading the string after both calls shows that ShowValue did not free or take it over.
    EXPECT_EQ(com::NarrowFromBstr(text.bstrVal), "0x1F") << "still the caller's";
    com::VariantClear(&text);
    // Compared after VariantClear, so the record must hold its own copy of the text.
    EXPECT_EQ(editor_.Calls(), (std::vector<EcCall>{{"ShowValue", {"reg", "0x1F"}},
                                                    {"ShowValue", {"none", testsupport::EmptyValue{}}}}));
}

// ---- Run-state reports ---------------------------------------------------------------------------

TEST_F(EditorFixture, RunStateReportsAreNotRepeated) {
    // The steps run in order on one client, so each result depends on the state left by the step
    // before.
    struct Step {
        std::function<int(CEcVevazIdezov&)> call;
        int result;
        const char* reaches;  // editor method called, or null
        // The run state last reported: 0 for halted, 1 for running, -1 when neither has been
        // reported since the start or since DebuggingStarted.
        int stateAfter;
    };
    auto halted = [](CEcVevazIdezov& c) { return c.TargetHalted(); };
    auto running = [](CEcVevazIdezov& c) { return c.TargetRunning(); };
    auto started = [](CEcVevazIdezov& c) { return c.DebuggingStarted(); };
    // A report equal to the remembered state returns 1 without calling the editor.
    // DebuggingStarted resets the state to -1, so halted, started, halted reaches the editor three
    // times, whereas halted, halted reaches it once. DebuggingStarted itself is never held back,
    // as the last two steps show.
    const std::vector<Step> steps = {
        {halted, 1, "TargetHalted", 0},       {halted, 1, nullptr, 0},
        {started, 1, "DebuggingStarted", -1}, {halted, 1, "TargetHalted", 0},
        {running, 1, "TargetRunning", 1},     {running, 1, nullptr, 1},
        {halted, 1, "TargetHalted", 0},       {started, 1, "DebuggingStarted", -1},
        {running, 1, "TargetRunning", 1},     {started, 1, "DebuggingStarted", -1},
        {started, 1, "DebuggingStarted", -1},
    };
    RecordingClient client(&desktop_);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        editor_.ClearCalls();
        EXPECT_EQ(steps[i].call(client), steps[i].result) << "step " << i;
        EXPECT_EQ(editor_.CallNames(),
                  steps[i].reaches ? std::vector<std::string>{steps[i].reaches} : std::vector<std::string>{})
            << "step " << i;
        EXPECT_EQ(client.m_nEditorState, steps[i].stateAfter) << "step " << i;
    }
}

// The state is stored whatever the editor answers, so a failed report is not retried by repeating
// it. The second TargetHalted returns 1 although the first one failed; only the reset by
// DebuggingStarted lets the report through again.
TEST_F(EditorFixture, RunStateIsRememberedEvenWhenTheEditorFails) {
    RecordingClient client(&desktop_);
    editor_.SetResult("TargetHalted", com::E_FAIL);
    editor_.SetResult("DebuggingStarted", com::S_FALSE);
    EXPECT_EQ(client.TargetHalted(), 0);
    EXPECT_EQ(client.TargetHalted(), 1) << "skipped: already told";
    EXPECT_EQ(client.DebuggingStarted(), 0);
    EXPECT_EQ(client.m_nEditorState, -1);
    EXPECT_EQ(editor_.CountOf("TargetHalted"), 1);
    // The E_FAIL set above still applies, so a 0 here means that the editor was really asked.
    EXPECT_EQ(client.TargetHalted(), 0) << "told again after DebuggingStarted";
    EXPECT_EQ(editor_.CountOf("TargetHalted"), 2);
}

// ---- Error boxes and the base operations ---------------------------------------------------------

TEST_F(EditorFixture, ShowErrorPrefixesTheClassAndUsesTheApplicationsTitle) {
    // Given a title of its own, so that the caption can be seen to come from the desktop passed to
    // the client.
    platform::ScriptedDesktop desktop("Kestrel");
    RecordingClient client(&desktop);
    client.ShowError("Motör\nzwei");
    ASSERT_EQ(desktop.Boxes().size(), 1u);
    EXPECT_EQ(desktop.Boxes()[0].text, "CEcVevazIdezov::\nMotör\nzwei");
    EXPECT_EQ(desktop.Boxes()[0].caption, "Kestrel");
    EXPECT_EQ(desktop.Boxes()[0].icon, MessageIcon::Error);
    EXPECT_EQ(desktop.Boxes()[0].buttons, MessageButtons::Ok);
}

TEST(EditorClient, WithoutDesktopErrorsGoToStandardError) {
    ::testing::internal::CaptureStderr();
    { CEcVevazIdezov client; }
    std::string err = ::testing::internal::GetCapturedStderr();
    // Searches for the text instead of comparing all output, since only its presence matters here.
    EXPECT_NE(err.find(std::string(kCreationFailed) + "80040154"), std::string::npos) << err;
}

TEST_F(EditorFixture, BaseEventOperationsSucceedAndTellTheEditorNothing) {
    // The base class itself, not RecordingClient, so that its own event operations run.
    CEcVevazIdezov client(&desktop_);
    editor_.ClearCalls();
    // The lambdas hold the client by reference and run below while it is still alive. Init appears
    // with both 0 and 1 to show that its second argument does not change the answer.
    const std::vector<std::function<int()>> ops = {
        [&] { return client.Init("m", 0); },
        [&] { return client.Init("m", 1); },
        [&] { return client.Exit(); },
        [&] { return client.StartDebugging(); },
        [&] { return client.StopDebugging(); },
        [&] { return client.Break(); },
        [&] { return client.Restart(); },
        [&] { return client.AddBreakpoint("a", 1); },
        [&] { return client.RemoveBreakpoint("a", 1); },
        [&] { return client.RequestA(); },
        [&] { return client.TextRequestA("t"); },
        [&] { return client.EnableBreakpoint("a", 1); },
        [&] { return client.RequestB(); },
        [&] { return client.TextRequestB("t"); },
        [&] { return client.DisableBreakpoint("a", 1); },
        [&] { return client.RequestC(); },
        [&] { return client.TextRequestC("t"); },
        [&] { return client.StepOver(); },
        [&] { return client.StepInto(); },
        [&] { return client.StepOut(); },
        [&] { return client.GetValue("v"); },
        [&] { return client.AddWatchVariable("v"); },
        [&] { return client.RemoveWatchVariable("v"); },
        [&] { return client.GoToSelection(); },
    };
    for (std::size_t i = 0; i < ops.size(); ++i) EXPECT_EQ(ops[i](), 1) << i;
    EXPECT_TRUE(editor_.Calls().empty());
    EXPECT_TRUE(desktop_.Boxes().empty());
}

}  // namespace
}  // namespace editortest
