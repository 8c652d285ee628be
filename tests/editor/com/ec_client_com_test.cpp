// The editor client and its sink over Windows' real COM runtime, against the stand-in editor
// (ec-standin.exe) as a local server in its own process: activation, every event and every
// outgoing call across processes, the sink's answers through a real proxy, an editor that fires
// from inside a call, and the errors when the editor is missing or gone.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "editor/ec_client.h"
#include "platform/codepage.h"
#include "platform/com/bstr.h"
#include "platform/com/dispparams.h"
#include "platform/scripted_desktop.h"
#include "tests/editor/com/com_process.h"

namespace {

using namespace std::chrono_literals;
using comtest::RegisteredStandin;

// The whole suite runs in the multithreaded apartment, as Pontiva does.
class ComEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override {
        RegisteredStandin::Unregister();
        ::CoUninitialize();
    }
};
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

// A client that remembers every event operation as "Name args", in arrival order.
class RecordingClient : public CEcVevazIdezov {
public:
    using CEcVevazIdezov::CEcVevazIdezov;

    std::vector<std::string> Events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    bool WaitForEvents(std::size_t count, std::chrono::milliseconds deadline = 20s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, deadline, [&] { return events_.size() >= count; });
    }
    // Runs on the firing thread, inside the event, before the event is noted.
    std::function<void(const std::string& event)> onEvent;

    int Init(std::string module, int silent) override { return Note("Init " + module + " " + std::to_string(silent)); }
    int Exit() override { return Note("Exit"); }
    int StartDebugging() override { return Note("StartDebugging"); }
    int StopDebugging() override { return Note("StopDebugging"); }
    int Break() override { return Note("Break"); }
    int Restart() override { return Note("Restart"); }
    int AddBreakpoint(std::string f, LONG l) override { return Note("AddBreakpoint " + f + " " + std::to_string(l)); }
    int RemoveBreakpoint(std::string f, LONG l) override {
        return Note("RemoveBreakpoint " + f + " " + std::to_string(l));
    }
    int RequestA() override { return Note("RequestA"); }
    int TextRequestA(std::string t) override { return Note("TextRequestA " + t); }
    int EnableBreakpoint(std::string f, LONG l) override {
        return Note("EnableBreakpoint " + f + " " + std::to_string(l));
    }
    int RequestB() override { return Note("RequestB"); }
    int TextRequestB(std::string t) override { return Note("TextRequestB " + t); }
    int DisableBreakpoint(std::string f, LONG l) override {
        return Note("DisableBreakpoint " + f + " " + std::to_string(l));
    }
    int RequestC() override { return Note("RequestC"); }
    int TextRequestC(std::string t) override { return Note("TextRequestC " + t); }
    int StepOver() override { return Note("StepOver"); }
    int StepInto() override { return Note("StepInto"); }
    int StepOut() override { return Note("StepOut"); }
    int GetValue(std::string n) override { return Note("GetValue " + n); }
    int AddWatchVariable(std::string n) override { return Note("AddWatchVariable " + n); }
    int RemoveWatchVariable(std::string n) override { return Note("RemoveWatchVariable " + n); }
    int GoToSelection() override { return Note("GoToSelection"); }

private:
    int Note(const std::string& event) {
        if (onEvent) onEvent(event);
        {
            std::lock_guard lock(mutex_);
            events_.push_back(event);
        }
        changed_.notify_all();
        return 1;
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
};

TEST(EditorOverCom, EveryEventReachesItsOperationWithItsArgumentsAcrossProcesses) {
    struct Row {
        const char* scriptLine;
        const char* operation;
    };
    const Row rows[] = {
        {"AddBreakpoint motor.c 42", "AddBreakpoint motor.c 42"},
        {"RemoveBreakpoint motor.c 43", "RemoveBreakpoint motor.c 43"},
        {"EnableBreakpoint motor.c 44", "EnableBreakpoint motor.c 44"},
        {"DisableBreakpoint \"my file.c\" -1", "DisableBreakpoint my file.c -1"},
        {"StepOver", "StepOver"},
        {"StepInto", "StepInto"},
        {"StepOut", "StepOut"},
        {"Exit", "Exit"},
        {"StartDebugging", "StartDebugging"},
        {"Restart", "Restart"},
        {"StopDebugging", "StopDebugging"},
        {"Break", "Break"},
        {"GetValue counter", "GetValue counter"},
        {"AddWatchVariable speed", "AddWatchVariable speed"},
        {"RemoveWatchVariable speed", "RemoveWatchVariable speed"},
        {"GoToSelection", "GoToSelection"},
        {"Init motor", "Init motor 0"},
        {"RequestA", "RequestA"},
        {"TextRequestA a", "TextRequestA a"},
        {"RequestB", "RequestB"},
        {"TextRequestB \"\"", "TextRequestB "},
        {"RequestC", "RequestC"},
        {"TextRequestC c", "TextRequestC c"},
    };
    std::string script = "wait Init\n";
    std::vector<std::string> expected;
    for (const Row& row : rows) {
        script += std::string(row.scriptLine) + "\n";
        expected.emplace_back(row.operation);
    }
    script += "wait ConfirmExit\n";
    RegisteredStandin standin(script);
    ASSERT_TRUE(standin.Registered());

    RecordingClient client;
    ASSERT_NE(client.m_ptrEcDebug, nullptr);
    EXPECT_NE(client.m_sink.eventCookie_, atl::kCookieNotAdvised);
    EXPECT_EQ(client.InitEditor(""), 1);
    ASSERT_TRUE(client.WaitForEvents(expected.size()));
    EXPECT_EQ(client.Events(), expected);
    EXPECT_EQ(client.ConfirmExit(), 1);
}

TEST(EditorOverCom, EveryOutgoingCallReachesTheEditorWithItsArgumentsAcrossProcesses) {
    RegisteredStandin standin("");
    ASSERT_TRUE(standin.Registered());
    RecordingClient client;
    ASSERT_NE(client.m_ptrEcDebug, nullptr);

    VARIANT text;
    ::VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = ::SysAllocString(L"m\u00f6tor");
    VARIANT number;
    ::VariantInit(&number);
    number.vt = VT_I4;
    number.lVal = -7;
    // The editor records texts in the ANSI code page, as the program keeps them.
    const std::string moetor = "ShowValue \"name\" \"" + platform::WideToNarrow(u"m\u00f6tor") + "\"";
    struct Row {
        std::function<int()> call;
        const char* received;
    };
    const Row rows[] = {
        {[&] { return client.InitEditor("motor"); }, "Init \"motor\""},
        {[&] { return client.TargetHalted(); }, "TargetHalted"},
        {[&] { return client.TargetRunning(); }, "TargetRunning"},
        {[&] { return client.DebuggingStarted(); }, "DebuggingStarted"},
        {[&] { return client.DebuggingStopped(); }, "DebuggingStopped"},
        {[&] { return client.ConfirmExit(); }, "ConfirmExit"},
        {[&] { return client.ShowStopLocation("motor.c", 55); }, "ShowStopLocation \"motor.c\" 55"},
        {[&] { return client.ConfirmStepOver("a.c", 1); }, "ConfirmStepOver \"a.c\" 1"},
        {[&] { return client.ConfirmStepInto("b.c", 2); }, "ConfirmStepInto \"b.c\" 2"},
        {[&] { return client.ConfirmStepOut("c.c", 3); }, "ConfirmStepOut \"c.c\" 3"},
        {[&] { return client.ConfirmAddBreakpoint("motor.c", 42, 1, 1); }, "ConfirmAddBreakpoint \"motor.c\" 42 1 1"},
        {[&] { return client.ConfirmRemoveBreakpoint("motor.c", 42, 1); }, "ConfirmRemoveBreakpoint \"motor.c\" 42 1"},
        {[&] { return client.ConfirmEnableBreakpoint("motor.c", 43, 1); }, "ConfirmEnableBreakpoint \"motor.c\" 43 1"},
        {[&] { return client.ConfirmDisableBreakpoint("motor.c", 44, 1); },
         "ConfirmDisableBreakpoint \"motor.c\" 44 1"},
        {[&] { return client.ShowValue("name", text); }, moetor.c_str()},
        {[&] { return client.ShowValue("count", number); }, "ShowValue \"count\" -7"},
        {[&] { return client.ShowSelection("main.c", 9, 9); }, "ShowSelection \"main.c\" 9 9"},
        {[&] { return client.ConfirmStart(""); }, "ConfirmStart \"\""},
        {[&] { return client.ConfirmRequestA(1); }, "ConfirmRequestA 1"},
        {[&] { return client.ConfirmRequestB(1); }, "ConfirmRequestB 1"},
        {[&] { return client.ConfirmRequestC(1); }, "ConfirmRequestC 1"},
        {[&] { return client.ConfirmTextRequestA("x y", 1); }, "ConfirmTextRequestA \"x y\" 1"},
        {[&] { return client.ConfirmTextRequestB("", 1); }, "ConfirmTextRequestB \"\" 1"},
        {[&] { return client.ConfirmTextRequestC("z", 1); }, "ConfirmTextRequestC \"z\" 1"},
    };
    std::vector<std::string> expected;
    for (const Row& row : rows) {
        EXPECT_EQ(row.call(), 1) << row.received;
        expected.emplace_back(row.received);
    }
    ::VariantClear(&text);
    // Every call has been answered, so every call is in the record.
    EXPECT_EQ(standin.Calls(), expected);
}

TEST(EditorOverCom, OnlySokCountsAsSuccessExceptForTheEditorsInit) {
    RegisteredStandin standin("", {L"--hr Init=0x1", L"--hr TargetHalted=0x1", L"--hr ConfirmStart=0x80004005"});
    ASSERT_TRUE(standin.Registered());
    platform::ScriptedDesktop desktop;
    RecordingClient client(&desktop);
    EXPECT_EQ(client.InitEditor("m"), 1);  // S_FALSE is a success for Init
    EXPECT_EQ(client.TargetHalted(), 0);
    EXPECT_EQ(client.ConfirmStart(""), 0);
    EXPECT_EQ(desktop.BoxTexts(), std::vector<std::string>{});
}

TEST(EditorOverCom, OptionsFarLongerThanTheCommandLineComReadsStillReachTheStandin) {
    // Each method answers S_FALSE, which only Init counts as success; the list runs to some 400
    // characters beside the script's and the record's paths.
    const char* const methods[] = {"TargetHalted",     "TargetRunning",   "DebuggingStarted", "DebuggingStopped",
                                   "ShowStopLocation", "ConfirmStepOver", "ConfirmStepInto",  "ConfirmStepOut",
                                   "ConfirmRequestA",  "ConfirmRequestB", "ConfirmRequestC",  "ConfirmExit"};
    std::vector<std::wstring> options;
    for (const char* method : methods) options.push_back(L"--hr " + com::OleFromNarrow(method) + L"=0x00000001");
    RegisteredStandin standin("", options);
    ASSERT_TRUE(standin.Registered());
    platform::ScriptedDesktop desktop;
    RecordingClient client(&desktop);
    ASSERT_NE(client.m_ptrEcDebug, nullptr) << ::testing::PrintToString(desktop.BoxTexts());
    EXPECT_EQ(client.TargetHalted(), 0);  // the first option
    EXPECT_EQ(client.ConfirmExit(), 0);   // and the last
    EXPECT_EQ(client.ConfirmStart(""), 1);
    EXPECT_EQ(desktop.BoxTexts(), std::vector<std::string>{});
}

// Marshals the client's sink into a single-threaded apartment of its own and runs `use` there
// with the proxy: calls on it go through COM's real IDispatch proxy and stub.
void WithSinkProxy(CEcVevazIdezov& client, const std::function<void(IDispatch* proxy)>& use) {
    IStream* stream = nullptr;
    ASSERT_TRUE(SUCCEEDED(
        ::CoMarshalInterThreadInterfaceInStream(IID_IDispatch, static_cast<IDispatch*>(&client.m_sink), &stream)));
    std::thread sta([&] {
        ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        IDispatch* proxy = nullptr;
        if (SUCCEEDED(::CoGetInterfaceAndReleaseStream(stream, IID_IDispatch, reinterpret_cast<void**>(&proxy)))) {
            use(proxy);
            proxy->Release();
        } else {
            ADD_FAILURE() << "no proxy for the sink";
        }
        ::CoUninitialize();
    });
    sta.join();
}

TEST(EditorOverCom, TheSinksAnswersHoldThroughARealProxy) {
    RegisteredStandin standin("");  // registers the event interface for the marshaller
    ASSERT_TRUE(standin.Registered());
    RecordingClient client;
    ASSERT_NE(client.m_ptrEcDebug, nullptr);

    WithSinkProxy(client, [&](IDispatch* proxy) {
        struct Query {
            const IID* iid;
            HRESULT hr;
        };
        const IID unknownIid = com::GuidFromString("{3C4E5B9A-1111-4222-8333-944455556666}");
        for (const Query& q : {Query{&IID_IUnknown, S_OK}, Query{&IID_IDispatch, S_OK},
                               Query{&editor::DIID__IEcDebugEvents, S_OK}, Query{&unknownIid, E_NOINTERFACE}}) {
            void* object = reinterpret_cast<void*>(1);
            EXPECT_EQ(proxy->QueryInterface(*q.iid, &object), q.hr) << com::ToString(*q.iid);
            if (SUCCEEDED(q.hr))
                static_cast<IUnknown*>(object)->Release();
            else
                EXPECT_EQ(object, nullptr);
        }
        UINT count = 7;
        EXPECT_EQ(proxy->GetTypeInfoCount(&count), E_NOTIMPL);

        // By DISPID, with the arguments in reverse order; an unknown DISPID is answered S_OK.
        com::DispArgs breakpoint;
        breakpoint.Text("m\xc3\xb6tor.c").Long(42);
        EXPECT_EQ(proxy->Invoke(editor::DISPID_AddBreakpoint, IID_NULL, 0, DISPATCH_METHOD, breakpoint.Params(),
                                nullptr, nullptr, nullptr),
                  S_OK);
        com::DispArgs none;
        EXPECT_EQ(proxy->Invoke(99, IID_NULL, 0, DISPATCH_METHOD, none.Params(), nullptr, nullptr, nullptr), S_OK);
        com::DispArgs nullText;
        nullText.NullText();
        EXPECT_EQ(proxy->Invoke(editor::DISPID_GetValue, IID_NULL, 0, DISPATCH_METHOD, nullText.Params(), nullptr,
                                nullptr, nullptr),
                  S_OK);
    });
    EXPECT_EQ(client.Events(), (std::vector<std::string>{"AddBreakpoint m\xc3\xb6tor.c 42", "GetValue "}));
}

TEST(EditorOverCom, AnEventFiredFromInsideACallToTheEditorArrivesAndTheCallReturns) {
    RegisteredStandin standin("", {L"--fire-inside \"ConfirmRequestA=TextRequestA inner\""});
    ASSERT_TRUE(standin.Registered());
    RecordingClient client;
    ASSERT_NE(client.m_ptrEcDebug, nullptr);
    auto call = std::async(std::launch::async, [&] { return client.ConfirmRequestA(1); });
    ASSERT_EQ(call.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(call.get(), 1);
    // The editor fired before it answered: the event has been taken already.
    EXPECT_EQ(client.Events(), (std::vector<std::string>{"TextRequestA inner"}));
}

TEST(EditorOverCom, EventsFromTwoEditorThreadsAtOnceAllArrive) {
    // The script's thread fires TextRequestB while each ConfirmTextRequestA fires TextRequestC on an
    // RPC thread of the editor; the client calls the editor from inside its events.
    std::string script = "wait Init\n";
    for (int i = 0; i < 20; ++i) script += "TextRequestB b" + std::to_string(i) + "\n";
    RegisteredStandin standin(script, {L"--fire-inside \"ConfirmTextRequestA=TextRequestC c\""});
    ASSERT_TRUE(standin.Registered());
    RecordingClient client;
    ASSERT_NE(client.m_ptrEcDebug, nullptr);
    client.onEvent = [&](const std::string& event) {
        if (event.rfind("TextRequestB", 0) == 0) {
            EXPECT_EQ(client.ConfirmTextRequestA(event.substr(13), 1), 1);
        }
    };
    EXPECT_EQ(client.InitEditor(""), 1);
    ASSERT_TRUE(client.WaitForEvents(40));
    std::vector<std::string> fromScript, fromCalls;
    for (const std::string& e : client.Events())
        (e.rfind("TextRequestB", 0) == 0 ? fromScript : fromCalls).push_back(e);
    std::vector<std::string> expected;
    for (int i = 0; i < 20; ++i) expected.push_back("TextRequestB b" + std::to_string(i));
    EXPECT_EQ(fromScript, expected);  // in firing order
    EXPECT_EQ(fromCalls, std::vector<std::string>(20, "TextRequestC c"));
}

TEST(EditorOverCom, AnEditorKilledMidSessionFailsTheCallsWithoutAHang) {
    RegisteredStandin standin("");
    ASSERT_TRUE(standin.Registered());
    platform::ScriptedDesktop desktop;
    RecordingClient client(&desktop);
    ASSERT_NE(client.m_ptrEcDebug, nullptr);
    ASSERT_EQ(client.ConfirmStart(""), 1);
    ASSERT_TRUE(standin.Kill());

    auto calls = std::async(std::launch::async, [&] { return client.ConfirmStart("") + client.InitEditor("m"); });
    ASSERT_EQ(calls.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(calls.get(), 0);
    const auto boxes = desktop.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    const std::string& text = boxes[0].text;
    EXPECT_EQ(text.rfind("CEcVevazIdezov::\nInit():\nFehler bei hr = m_ptrEcDebug->Init(...);\nhr==", 0), 0u) << text;
    const std::string hr = text.substr(text.rfind("hr==") + 4);
    EXPECT_TRUE(hr == "800706ba" || hr == "80010108") << hr;
}

TEST(EditorOverCom, AnEditorThatIsNotRegisteredGivesTheCreationErrorWithClassNotRegistered) {
    RegisteredStandin::Unregister();
    platform::ScriptedDesktop desktop;
    {
        RecordingClient client(&desktop);
        EXPECT_EQ(client.m_ptrEcDebug, nullptr);
        EXPECT_EQ(client.ConfirmStart(""), 0);
    }
    const auto boxes = desktop.Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text,
              "CEcVevazIdezov::\nCEcVevazIdezov():\nFehler beim Instantiieren des Debug-Objektes:\n"
              "hr = m_ptrEcDebug.CoCreateInstance(CLSID_EcDebug);\nhr==80040154");
    EXPECT_EQ(boxes[1].text,
              "CEcVevazIdezov::\nDas CEcVevazIdezov-Objekt konnte nicht korrekt initialisiert werden und ist nicht "
              "funktionsfaehig!");
}

TEST(EditorOverCom, ARefusedSubscriptionLeavesTheClientValidForItsCalls) {
    RegisteredStandin standin("", {L"--hr Advise=0x80040202"});
    ASSERT_TRUE(standin.Registered());
    platform::ScriptedDesktop desktop;
    RecordingClient client(&desktop);
    ASSERT_NE(client.m_ptrEcDebug, nullptr);
    EXPECT_EQ(client.m_sink.eventCookie_, atl::kCookieNotAdvised);
    EXPECT_EQ(client.ConfirmStart(""), 1);
    EXPECT_TRUE(desktop.Boxes().empty());
    EXPECT_EQ(standin.Calls(), (std::vector<std::string>{"ConfirmStart \"\""}));
}

// Under Wine a release now and then never reaches the stand-in, which then ends by its idle
// time-out and says so, with the references it still counts, in its record's last line (seen in
// about one full Windows run of three, never with the test alone): such a run is tried once more.
TEST(EditorOverCom, TheStandinEndsOnceItsLastClientHasGone) {
    std::string records;
    for (int attempt = 0; attempt < 2; ++attempt) {
        RegisteredStandin standin("", {L"--idle-exit 15000"});
        ASSERT_TRUE(standin.Registered());
        {
            RecordingClient client;
            ASSERT_NE(client.m_ptrEcDebug, nullptr);
            EXPECT_EQ(client.ConfirmStart(""), 1);
        }
        ASSERT_TRUE(standin.WaitForExit()) << standin.Record();
        const std::string record = standin.Record();
        if (record.find("\nend: the last client has gone\n") != std::string::npos) return;
        std::fprintf(stderr, "attempt %d: the stand-in did not see its last client go:\n%s", attempt + 1,
                     record.c_str());
        records += record;
    }
    ADD_FAILURE() << "the stand-in never saw its last client go:\n" << records;
}

}  // namespace
