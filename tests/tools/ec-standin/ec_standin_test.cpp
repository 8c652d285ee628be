// The stand-in editor program: what it exports, how it runs its script, and how it ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <memory>

#include "editor/bus/ec_debug_bus_bridge.h"
#include "editor/bus/ec_debug_bus_names.h"
#include "editor/ec_debug.h"
#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "tests/editor/bus/bus_test_support.h"
#include "tests/support/introspection_summary.h"
#include "tests/support/process.h"

namespace {

using namespace dbustest;
using com::ComPtr;
using editor::IEcDebug;
using testing::ElementsAre;
using testing::HasSubstr;

class EcStandinTest : public testing::Test {
protected:
    void SetUp() override { SKIP_WITHOUT_SESSION_BUS(); }

    // Connects a proxy and a recording sink to the running stand-in.
    void Attach() {
        bridge_ = std::make_unique<editor::bus::EcDebugBusBridge>();
        ASSERT_EQ(bridge_->CreateEditorObject(editor::IID_IEcDebug, proxy_.PutVoid()), com::S_OK);
        // Calls and events share one bridge object: the proxy also gives the container whose
        // connection point takes the sink. The cookie from Advise is kept because TearDown needs
        // it to end the subscription.
        auto container = proxy_.As<com::IConnectionPointContainer>(com::IID_IConnectionPointContainer);
        ASSERT_EQ(container->FindConnectionPoint(editor::DIID__IEcDebugEvents, point_.Put()), com::S_OK);
        ASSERT_EQ(point_->Advise(&sink_, &cookie_), com::S_OK);
    }

    // Goes backwards through Attach: the subscription ends while the connection point is still
    // held, then the point and the proxy are released before the bridge that made them. point_ is
    // null in tests that never attach. The test's own StandinProcess is a local, so it is already
    // destroyed when this runs.
    void TearDown() override {
        if (point_) point_->Unadvise(cookie_);
        point_.Reset();
        proxy_.Reset();
        bridge_.reset();
    }

    std::string WriteScript(const std::string& name, const std::string& text) {
        const std::string path = testing::TempDir() + "ec_standin_" + name + ".script";
        std::ofstream(path) << text;
        return path;
    }

    std::unique_ptr<editor::bus::EcDebugBusBridge> bridge_;
    ComPtr<IEcDebug> proxy_;
    ComPtr<com::IConnectionPoint> point_;
    std::uint32_t cookie_ = 0;
    RecordingSink sink_;
};

// The interface files shipped for editor authors say what the stand-in (and so the bridge's tables)
// offer.
TEST_F(EcStandinTest, IntrospectionMatchesTheShippedInterfaceFiles) {
    StandinProcess standin;
    ASSERT_TRUE(standin.Ready());
    const auto result = test_support::RunProcess(
        GdbusPath(),
        {"introspect", "--session", "--xml", "--dest", "io.pontiva.EcDebug", "--object-path", "/io/pontiva/EcDebug"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const QString live = QString::fromStdString(result.out);
    for (const std::string_view interface : {editor::bus::kEcDebugInterface, editor::bus::kEcDebugEventsInterface}) {
        const std::string name(interface);
        std::ifstream file(std::string(PONTIVA_DBUS_INTERFACE_DIR) + "/" + name + ".xml");
        ASSERT_TRUE(file) << name;
        const QString shipped = QString::fromStdString(std::string(std::istreambuf_iterator<char>(file), {}));
        const QString summary = test_support::IntrospectionSummary(shipped, QString::fromStdString(name));
        // The summary has one line per member and no newline after the last, hence the added 1:
        // three members give two newlines.
        EXPECT_EQ(summary.count(QLatin1Char('\n')) + 1,
                  name == editor::bus::kEcDebugInterface ? static_cast<qsizetype>(editor::bus::kEcDebugMethods.size())
                                                         : static_cast<qsizetype>(editor::bus::kEcDebugEvents.size()));
        EXPECT_EQ(test_support::IntrospectionSummary(live, QString::fromStdString(name)).toStdString(),
                  summary.toStdString())
            << name;
    }
}

TEST_F(EcStandinTest, IntrospectionShowsBothInterfacesWithEveryMember) {
    StandinProcess standin;
    ASSERT_TRUE(standin.Ready());
    const auto result = test_support::RunProcess(
        GdbusPath(),
        {"introspect", "--session", "--dest", "io.pontiva.EcDebug", "--object-path", "/io/pontiva/EcDebug"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string& text = result.out;
    const std::size_t methods = text.find("interface io.pontiva.IEcDebug {");
    const std::size_t events = text.find("interface io.pontiva.IEcDebugEvents {");
    ASSERT_NE(methods, std::string::npos) << text;
    ASSERT_NE(events, std::string::npos) << text;
    // The order in which gdbus lists the interfaces is left open. With methods at 100 and events
    // at 900 this takes 800 characters; if the events come first, it takes the rest of the text.
    const std::string methodPart = text.substr(methods, events > methods ? events - methods : std::string::npos);
    const std::string eventPart = text.substr(events);
    // The blank before the name and the parenthesis after it make this a match of the whole name:
    // looking for " Break(" does not find AddBreakpoint(.
    for (const auto& m : editor::bus::kEcDebugMethods)
        EXPECT_THAT(methodPart, HasSubstr(" " + std::string(m.name) + "(")) << m.name;
    for (const auto& e : editor::bus::kEcDebugEvents)
        EXPECT_THAT(eventPart, HasSubstr(" " + std::string(e.name) + "(")) << e.name;
    // The two blanks after "in" are gdbus's own column layout and have to match exactly. Signal
    // arguments carry no direction, so the event line below has none.
    EXPECT_THAT(methodPart, HasSubstr("ShowValue(in  s name,"));
    EXPECT_THAT(methodPart, HasSubstr("in  v value,"));
    EXPECT_THAT(eventPart, HasSubstr("AddBreakpoint(s file,"));
}

TEST_F(EcStandinTest, ACallWithTheWrongArgumentsIsRefusedAndNotPrinted) {
    StandinProcess standin;
    ASSERT_TRUE(standin.Ready());
    // ShowStopLocation takes a file and a line; the line is left out here.
    const auto refused = test_support::RunProcess(
        GdbusPath(), {"call", "--session", "--dest", "io.pontiva.EcDebug", "--object-path", "/io/pontiva/EcDebug",
                      "--method", "io.pontiva.IEcDebug.ShowStopLocation", "motor.c"});
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_THAT(refused.err, HasSubstr("InvalidArgs"));
    const auto answered = test_support::RunProcess(
        GdbusPath(), {"call", "--session", "--dest", "io.pontiva.EcDebug", "--object-path", "/io/pontiva/EcDebug",
                      "--method", "io.pontiva.IEcDebug.ShowStopLocation", "motor.c", "42"});
    EXPECT_EQ(answered.exitCode, 0) << answered.err;
    EXPECT_THAT(answered.out, HasSubstr("(0,)"));
    // gdbus has returned from the refused call before the second one starts, so a line printed for
    // the refused call would come first. Finding exactly one line, the one with 42, shows that it
    // left no trace.
    ASSERT_TRUE(standin.WaitForOutputLines(1));
    EXPECT_THAT(standin.Output(), ElementsAre("ShowStopLocation \"motor.c\" 42"));
}

TEST_F(EcStandinTest, BadLinesAreReportedAndSkipped) {
    StandinProcess standin;
    ASSERT_TRUE(standin.Ready());
    Attach();
    standin.Send("AddBreakpoint motor.c");
    standin.Send("Frobnicate");
    standin.Send("GetValue \"unterminated");
    standin.Send("StepOver");
    ASSERT_TRUE(sink_.WaitForEvents(1));
    EXPECT_THAT(sink_.Events(), ElementsAre(RecordedEvent{editor::DISPID_StepOver, {}}));
    // The reports go to stderr, which is read apart from the bus: wait for each.
    for (const char* report : {"line 1: AddBreakpoint", "line 2: no such event", "line 3: unterminated"})
        EXPECT_TRUE(standin.WaitForError(report)) << testing::PrintToString(standin.Errors());
    EXPECT_THAT(
        standin.Errors(),
        testing::IsSupersetOf({"ec-standin: line 1: AddBreakpoint takes 2 argument(s) (file line), got 1, skipped",
                               "ec-standin: line 2: no such event: 'Frobnicate', skipped",
                               "ec-standin: line 3: unterminated text, skipped"}));
    standin.CloseInput();
    // Skipped lines leave the exit status at 0, unlike a wait that times out, which makes it 1.
    EXPECT_EQ(standin.WaitForExit(), 0);
}

TEST_F(EcStandinTest, AScriptWaitsForCallsAndEndsWithTheInput) {
    // The wait counts a call that came before it too, so the order of the race does not matter.
    const std::string script = WriteScript("waits",
                                           "# a short session, once Pontiva has subscribed\n"
                                           "wait DebuggingStarted\n"
                                           "StartDebugging\n"
                                           "wait ConfirmStart\n"
                                           "sleep 10\n"
                                           "AddBreakpoint \"motor.c\" 42\n"
                                           "wait ConfirmAddBreakpoint 20000\n"
                                           "StopDebugging\n");
    StandinProcess standin({"--script", script, "--stay"});
    ASSERT_TRUE(standin.Ready());
    Attach();
    const com::BString empty = com::BString::FromNarrow("");
    const com::BString file = com::BString::FromNarrow("motor.c");
    EXPECT_EQ(proxy_->DebuggingStarted(), com::S_OK);
    // WaitForEvents takes the total so far, not the number of new events. Each call on the proxy
    // releases one wait in the script, and the next event shows that the script has moved on: 1,
    // 2, then 3.
    ASSERT_TRUE(sink_.WaitForEvents(1));
    EXPECT_EQ(proxy_->ConfirmStart(empty.Get()), com::S_OK);
    ASSERT_TRUE(sink_.WaitForEvents(2));
    EXPECT_EQ(proxy_->ConfirmAddBreakpoint(file.Get(), 42, 1, 1), com::S_OK);
    ASSERT_TRUE(sink_.WaitForEvents(3));
    EXPECT_THAT(sink_.Events(), ElementsAre(RecordedEvent{editor::DISPID_StartDebugging, {}},
                                            RecordedEvent{editor::DISPID_AddBreakpoint, {"motor.c", 42}},
                                            RecordedEvent{editor::DISPID_StopDebugging, {}}));
    // --stay: still serving after the script.
    EXPECT_EQ(proxy_->TargetHalted(), com::S_OK);
    // A zero time-out only looks: no exit status means the process is still running. The call just
    // above was answered after the last script line had sent its event.
    EXPECT_FALSE(standin.WaitForExit(0ms).has_value());
    standin.Signal(SIGTERM);
    EXPECT_EQ(standin.WaitForExit(), 0);
}

TEST_F(EcStandinTest, AWaitThatTimesOutMakesTheExitStatusNonZero) {
    StandinProcess standin;
    ASSERT_TRUE(standin.Ready());
    Attach();
    // Nothing in this test calls ShowStopLocation, so the wait has to run out after its 100 ms.
    standin.Send("wait ShowStopLocation 100");
    standin.Send("Break");  // the script goes on after the failed wait
    standin.CloseInput();
    ASSERT_TRUE(sink_.WaitForEvents(1));
    // The failed wait is remembered to the end: Break still goes out, but the status stays 1.
    EXPECT_EQ(standin.WaitForExit(), 1);
    EXPECT_THAT(standin.Errors(),
                testing::Contains("ec-standin: line 1: wait ShowStopLocation: no call within 100 ms"));
}

TEST_F(EcStandinTest, EventsSentJustBeforeTheEndOfInputStillArrive) {
    StandinProcess standin;
    ASSERT_TRUE(standin.Ready());
    Attach();
    for (int line = 1; line <= 20; ++line) standin.Send("AddBreakpoint motor.c " + std::to_string(line));
    standin.CloseInput();
    EXPECT_EQ(standin.WaitForExit(), 0);
    ASSERT_TRUE(sink_.WaitForEvents(20));
    // The last event is the one an early exit would lose first, and line number 20 at the back
    // also shows that the order was kept.
    EXPECT_EQ(sink_.Events().back(), (RecordedEvent{editor::DISPID_AddBreakpoint, {"motor.c", 20}}));
}

TEST_F(EcStandinTest, ATerminationSignalEndsItAndFreesTheName) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        StandinProcess standin;  // stdin stays open: only the signal ends it
        ASSERT_TRUE(standin.Ready());
        // A sleep of 600000 ms is ten minutes, so the process can end in time only if the signal
        // cuts the sleep short. Whether the signal comes before or during the sleep, the status
        // must be 0.
        standin.Send("sleep 600000");
        standin.Signal(signal);
        EXPECT_EQ(standin.WaitForExit(), 0);
        StandinProcess next;  // the name is free again
        EXPECT_TRUE(next.Ready());
    }
}

TEST_F(EcStandinTest, ASecondStandinCannotTakeTheName) {
    StandinProcess first;
    // The first must own the name before the second starts; otherwise either of them could win it.
    ASSERT_TRUE(first.Ready());
    StandinProcess second;
    EXPECT_FALSE(second.Ready());
    // Status 2 is kept apart from 1, a wait that timed out, and 64, a usage error.
    EXPECT_EQ(second.WaitForExit(), 2);
    EXPECT_TRUE(second.WaitForError("cannot own io.pontiva.EcDebug"));
}

TEST_F(EcStandinTest, BadOptionsEndItWithUsage) {
    // The options are refused before the program serves anything, so a plain run to completion is
    // enough and no StandinProcess is needed.
    const auto result = test_support::RunProcess(StandinPath(), {"--hang", "Nothing"});
    EXPECT_EQ(result.exitCode, 64);
    EXPECT_THAT(result.err, HasSubstr("ec-standin: --hang: no such method: Nothing"));
    EXPECT_THAT(result.err, HasSubstr("Try 'ec-standin --help'"));
}

}  // namespace
