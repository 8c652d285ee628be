// Opening, following and ending the session with KESTRIX: CDebugger::Init with its two retry loops
// and prompts, Synchronize with the run-state mapping, Stop, Exit and Restart.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "link/link_log.h"

#include <future>

#include "link/memory_transport.h"
#include "link/wire.h"
#include "tests/debugger/debugger_fixture.h"
#include "tests/support/sim_datagrams.h"
#include "tests/support/udp_peer.h"

namespace debugger_test {
namespace {

using platform::Cursor;
using platform::MessageAnswer;
using platform::MessageButtons;
using platform::MessageIcon;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Log lines are compared character for character. The module name is logged in quotes, so an Init
// with an empty name leaves a pair of quotes with nothing between them.
const std::string kModuleLine = "CDebugger::Init: Modul: \"\"";
const std::string kInitOk = "CDebugger::Init: KsxInit: result=0";
const std::string kAttachOk = "CDebugger::Init: KsxAttach: result=0";

// Datagrams of one packet type that reached the simulator.
int DatagramsIn(const sim::KestrixSim& kestrix, std::uint8_t type) {
    // The count comes from what the simulator recorded as incoming, so it includes connects that
    // never became a session, such as refused ones.
    return test_support::CountDatagrams(kestrix, sim::Direction::kIn, type);
}

// Callers check the number of boxes with ASSERT first, because they index the list to get the box
// passed in here.
void ExpectConnectionBox(const platform::RecordedBox& box, const std::string& text) {
    EXPECT_EQ(box.text, text);
    EXPECT_EQ(box.caption, "Pontiva");
    EXPECT_EQ(box.icon, MessageIcon::Warning);
    EXPECT_EQ(box.buttons, MessageButtons::RetryCancel);
}

// ---- Init ---------------------------------------------------------------------------------------

class InitTest : public DebuggerTest {};

// The call list shows the order inside Init: the attach comes first, and the other three calls are
// what Synchronize makes for a stopped target. File and line come from that last step; main.c and
// 44 are where the simulator's built-in target stands.
TEST_F(InitTest, FirstTryOpensAttachesAndSynchronises) {
    UseSimulator();
    EXPECT_EQ(debugger().Init("motor", 0), 1);

    EXPECT_THAT(frame.Lines(), ElementsAre("CDebugger::Init: Modul: \"motor\"", kInitOk, kAttachOk));
    EXPECT_THAT(Calls(), ElementsAre("attach 1", "read state", "read pc", "source"));
    EXPECT_THAT(desktop().Boxes(), IsEmpty());
    EXPECT_EQ(debugger().m_strModule, "motor");
    EXPECT_EQ(debugger().m_nState, Stopped);
    EXPECT_EQ(debugger().m_strSourceFile, "main.c");
    EXPECT_EQ(debugger().m_nLine, 44);
    // One wait cursor for the one attempt; each Retry in the tests below adds another. The arrow
    // has to be back when Init returns.
    EXPECT_EQ(desktop().WaitCursorCount(), 1);
    EXPECT_EQ(desktop().CurrentCursor(), Cursor::Arrow);
    EXPECT_TRUE(kestrix->Target().attached);
}

TEST_F(InitTest, StartsFromAnEmptyLocationEveryTime) {
    UseSimulator();
    // Leftovers that match neither the cleared values nor main.c and 44, so a skipped reset would
    // show.
    debugger().m_strSourceFile = "old.c";
    debugger().m_nLine = 99;
    kestrix->ForceRunStateByte(0);  // Down: Synchronize leaves file and line alone
    EXPECT_EQ(debugger().Init("", 1), 1);
    EXPECT_EQ(debugger().m_nState, Down);
    EXPECT_EQ(debugger().m_strSourceFile, "");
    EXPECT_EQ(debugger().m_nLine, 0);
}

TEST_F(InitTest, OneFailedOpenIsRetriedWithoutAsking) {
    UseSimulator();
    // Only one connect is refused, so the second open inside the same Init gets through.
    kestrix->AddFault(sim::Fault::Refuse({0, 0, 0, 0}).ForCalls(1));
    EXPECT_EQ(debugger().Init("", 0), 1);

    EXPECT_THAT(desktop().Boxes(), IsEmpty());
    // The failed first open leaves no trace in the log: the result line appears once, for the open
    // that succeeded.
    EXPECT_THAT(frame.Lines(), ElementsAre(kModuleLine, kInitOk, kAttachOk));
    EXPECT_EQ(DatagramsIn(*kestrix, wire::PKT_CONNECT), 2);
    EXPECT_EQ(debugger().m_nState, Stopped);
}

TEST_F(InitTest, CancelAfterTwoFailedOpensShowsTheCutLinkErrorText) {
    UseSimulator();
    // "KESTRIX already in use by Fiber Optic Interface": 47 characters, of which 40 are shown.
    kestrix->AddFault(sim::Fault::Refuse({1, 1, 1, 1}));
    // Init asks while it runs and goes on only with an answer, so the answer has to be queued
    // before the call.
    desktop().QueueAnswers({MessageAnswer::Cancel});
    EXPECT_EQ(debugger().Init("", 0), 0);

    // Only the reason is cut, not the text around it: everything up to the space after "Optic"
    // takes 38 characters, so two letters of the last word still fit before the closing
    // parenthesis.
    const std::string text = "Error Initializing KESTRIX! (-1)\n(KESTRIX already in use by Fiber Optic In)";
    ASSERT_EQ(desktop().Boxes().size(), 1u);
    ExpectConnectionBox(desktop().Boxes()[0], text);
    EXPECT_THAT(frame.Lines(), ElementsAre(kModuleLine, text));
    EXPECT_EQ(desktop().ForegroundCount(), 1);
    EXPECT_EQ(desktop().CurrentCursor(), Cursor::Arrow);
    EXPECT_THAT(Calls(), IsEmpty());  // no attach without a link
    EXPECT_EQ(debugger().m_nState, NotConnected);
    EXPECT_EQ(debugger().m_strSourceFile, "");
    EXPECT_EQ(debugger().m_nLine, 0);
}

TEST_F(InitTest, EveryRetryReopensUntilTheLinkOpens) {
    UseSimulator();
    // Refused on the first try, its silent retry and the first Retry; the second Retry gets through.
    kestrix->AddFault(sim::Fault::Refuse({0, 0, 0, 0}).ForCalls(3));
    desktop().QueueAnswers({MessageAnswer::Retry, MessageAnswer::Retry});
    EXPECT_EQ(debugger().Init("", 0), 1);

    const std::string text = "Error Initializing KESTRIX! (-1)\n(KESTRIX access refused)";
    ASSERT_EQ(desktop().Boxes().size(), 2u);
    ExpectConnectionBox(desktop().Boxes()[0], text);
    ExpectConnectionBox(desktop().Boxes()[1], text);
    EXPECT_THAT(frame.Lines(), ElementsAre(kModuleLine, text, text, kInitOk, kAttachOk));
    // Two opens before the first box and one for each Retry: 2 + 1 + 1 = 4. The silent second try
    // belongs to the first round only; if Retry repeated it too, the third refusal would not have
    // led to a second box.
    EXPECT_EQ(DatagramsIn(*kestrix, wire::PKT_CONNECT), 4);
    // One wait cursor on entry and one for each of the two Retry answers.
    EXPECT_EQ(desktop().WaitCursorCount(), 3);
    EXPECT_EQ(desktop().CurrentCursor(), Cursor::Arrow);
    EXPECT_THAT(Calls(), ElementsAre("attach 1", "read state", "read pc", "source"));
}

TEST_F(InitTest, SilentInitGivesUpAfterTwoOpensWithoutAPrompt) {
    UseSimulator();
    // This fault has no call limit, so every connect is refused and Init has to end by its own
    // count of tries.
    kestrix->AddFault(sim::Fault::Refuse({0, 0, 0, 0}));
    EXPECT_EQ(debugger().Init("", 1), 0);

    EXPECT_THAT(desktop().Boxes(), IsEmpty());
    // Silent also means quiet in the log: the error text that the prompting case writes is absent,
    // and the failure shows in the return value and the state.
    EXPECT_THAT(frame.Lines(), ElementsAre(kModuleLine));
    EXPECT_EQ(DatagramsIn(*kestrix, wire::PKT_CONNECT), 2);
    EXPECT_EQ(debugger().m_nState, NotConnected);
    // The wait cursor does not outlive the attempt.
    EXPECT_EQ(desktop().CurrentCursor(), Cursor::Arrow);
}

// A KESTRIX that accepts the link but never answers its synchronisation: the open succeeded, so
// the prompt's second line is empty.
TEST_F(InitTest, FailedSynchronisationShowsAnEmptyReason) {
    // Init blocks the test's thread until it has its answers, so the peer's side of the exchange
    // has to run on another one.
    test_support::ScriptedKestrix peer;
    app.m_strNode = "127.0.0.1";
    app.m_strPort = std::to_string(peer.port());
    auto script = std::async(std::launch::async, [&] {
        int accepted = 0;
        // Two rounds, because Init opens twice before it asks. The loop ends early when a connect
        // fails to arrive, so the count tells how many opens were really made.
        for (int i = 0; i < 2 && peer.AcceptConnect(); ++i) ++accepted;
        return accepted;
    });
    desktop().QueueAnswers({MessageAnswer::Cancel});
    EXPECT_EQ(debugger().Init("", 0), 0);
    // A failed synchronisation is retried like a refused connect: both opens got as far as an
    // accepted connect.
    EXPECT_EQ(script.get(), 2);

    ASSERT_EQ(desktop().Boxes().size(), 1u);
    ExpectConnectionBox(desktop().Boxes()[0], "Error Initializing KESTRIX! (-1)\n()");
}

// A KESTRIX whose attach answers `attachStatus`: the session opens and synchronises each time.
class AttachTest : public DebuggerTest {
protected:
    // The peer is a member and already constructed when this body runs, so its port is known here,
    // before any test calls Init.
    AttachTest() {
        app.m_strNode = "127.0.0.1";
        app.m_strPort = std::to_string(peer.port());
    }
    // One open of the link answered: connect, synchronisation, attach.
    bool OpenAndAnswerAttach(std::uint8_t status) {
        // The steps follow the order in which Init needs its answers. The chain stops at the first
        // one that fails, so later steps do not wait for datagrams that belong to a broken
        // exchange.
        return peer.AcceptConnect() && peer.AnswerSync() && peer.Answer(status).has_value();
    }
    test_support::ScriptedKestrix peer;
};

// The silent flag suppresses the prompt for a link that does not open, but not this one: a failing
// attach still asks. Two answers with status 7 are scripted because Init repeats a failed attach
// once before it shows the box.
TEST_F(AttachTest, FailingAttachPromptsEvenWhenSilentAndCancelClosesTheLink) {
    auto script = std::async(std::launch::async, [&] {
        bool ok = OpenAndAnswerAttach(7) && OpenAndAnswerAttach(7);
        // Cancel closes the link: KESTRIX hears the disconnect.
        for (;;) {
            // Other datagrams may arrive ahead of the disconnect and are skipped. When nothing
            // more is received the script ends with false, so a missing disconnect fails the test.
            auto datagram = peer.peer().Receive();
            if (!datagram) return false;
            if (!datagram->bytes.empty() && datagram->bytes[0] == wire::PKT_DISCONNECT) return ok;
        }
    });
    desktop().QueueAnswers({MessageAnswer::Cancel});
    EXPECT_EQ(debugger().Init("", 1), 0);
    EXPECT_TRUE(script.get());

    ASSERT_EQ(desktop().Boxes().size(), 1u);
    ExpectConnectionBox(desktop().Boxes()[0], "Error Attaching ICE! (7)");
    // The link line reports result=0 because the link did open; only the attach failed, and its
    // status 7 is the number in the error text.
    EXPECT_THAT(frame.Lines(), ElementsAre(kModuleLine, kInitOk, "Error Attaching ICE! (7)"));
    EXPECT_EQ(debugger().m_nState, NotConnected);
    EXPECT_EQ(desktop().CurrentCursor(), Cursor::Arrow);
}

TEST_F(AttachTest, RetryReopensAndAttachesAgain) {
    auto script = std::async(std::launch::async, [&] {
        // A failed attach costs a whole new connection, so each try is scripted from the connect
        // on. Status 3 goes to the first try and its silent repeat, status 0 to the try after
        // Retry.
        if (!OpenAndAnswerAttach(3) || !OpenAndAnswerAttach(3) || !OpenAndAnswerAttach(0)) return false;
        // Synchronize: run state 3, running.
        return peer.Answer(0, test_support::Bytes{3}).has_value();
    });
    desktop().QueueAnswers({MessageAnswer::Retry});
    EXPECT_EQ(debugger().Init("", 1), 1);
    EXPECT_TRUE(script.get());

    ASSERT_EQ(desktop().Boxes().size(), 1u);
    ExpectConnectionBox(desktop().Boxes()[0], "Error Attaching ICE! (3)");
    // The link opened three times and two attaches failed, yet each has a single line: repeats
    // inside one Init are not logged again.
    EXPECT_THAT(frame.Lines(), ElementsAre(kModuleLine, kInitOk, "Error Attaching ICE! (3)", kAttachOk));
    // Running needs nothing but the state byte, which is why the script can end after one answer
    // to Synchronize.
    EXPECT_EQ(debugger().m_nState, Running);
    EXPECT_EQ(desktop().WaitCursorCount(), 2);
    EXPECT_EQ(desktop().CurrentCursor(), Cursor::Arrow);
}

// The link settings, seen on an in-memory transport that refuses every connection at once.
TEST(InitSettingsTest, NodePortAndPacketLengthArePassedOnEveryInit) {
    auto transport = std::make_shared<ksx::MemoryTransport>();
    transport->SetInitialBufferSizes(1 << 20, 1 << 20);
    transport->AddHost("localhost", {127, 0, 0, 1});
    transport->AddHost("kestrix-box", {10, 1, 2, 3});
    // Every open ends in a refusal, so neither synchronisation nor attach has to be answered. The
    // check for an empty datagram comes first because there would be no first byte to read.
    transport->SetResponder([&](const ksx::MemoryTransport::Datagram& sent) {
        if (!sent.bytes.empty() && sent.bytes[0] == wire::PKT_CONNECT)
            transport->Deliver(sent.peer, test_support::packets::ConnectRefused(1, {0, 0, 0, 0}));
    });
    ksx::KsxContext context(transport);
    ksx::KsxContext::Scope scope(context);
    AppContext app;
    RecordingMainFrame frame;
    app.m_pMainFrame = &frame;
    SetTheApp(&app);

    // What a connect reveals about the settings: where it was sent, how long the packet is, and
    // the port written inside it. The port appears in two places, and the checks below want the
    // same value in both.
    struct Connect {
        ksx::Endpoint peer;
        std::size_t length;
        std::uint16_t portSetting;
    };
    auto connects = [&] {
        std::vector<Connect> result;
        for (const auto& d : transport->Sent())
            if (!d.bytes.empty() && d.bytes[0] == wire::PKT_CONNECT)
                result.push_back({d.peer, d.bytes.size(), wire::Get16(d.bytes.data() + wire::kOffConnectPeerPort)});
        return result;
    };

    app.m_strNode = "kestrix-box";
    app.m_strPort = "4711";
    EXPECT_EQ(frame.debugger.Init("", 1), 0);
    // Settings that someone else changed in between are passed again.
    KsxSetOption("PACKLEN=", "512");
    // Empty texts do not mean "leave as it was": they select localhost and the default port, so
    // nothing of kestrix-box and 4711 may linger.
    app.m_strNode.clear();
    app.m_strPort.clear();
    EXPECT_EQ(frame.debugger.Init("", 1), 0);
    // Reset ahead of the first ASSERT, which leaves the test at once when it fails and would
    // otherwise leave the global pointer on a destroyed app.
    SetTheApp(nullptr);

    const auto sent = connects();
    ASSERT_EQ(sent.size(), 4u);  // two opens per Init
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(sent[i].peer, (ksx::Endpoint{{10, 1, 2, 3}, 4711}));
        EXPECT_EQ(sent[i].portSetting, 4711);
        EXPECT_EQ(sent[i].length, 1024u);
    }
    // The second Init's two opens. The length is 1024 again although PACKLEN was set to 512 in
    // between, because Init sets it anew each time.
    for (int i = 2; i < 4; ++i) {
        EXPECT_EQ(sent[i].peer, (ksx::Endpoint{{127, 0, 0, 1}, wire::kDefaultPort}));
        EXPECT_EQ(sent[i].portSetting, wire::kDefaultPort);
        EXPECT_EQ(sent[i].length, 1024u);
    }
}

// Node and port texts from the command line that the link cannot use: a port that is not a number
// leaves the port as it was, one beyond 16 bits keeps its low 16 bits, and a node that resolves to
// nothing fails the open without a datagram, its reason shown in the prompt.
TEST(InitSettingsTest, CommandLineTextsTheLinkCannotUse) {
    auto transport = std::make_shared<ksx::MemoryTransport>();
    transport->SetInitialBufferSizes(1 << 20, 1 << 20);
    transport->AddHost("localhost", {127, 0, 0, 1});
    transport->SetResponder([&](const ksx::MemoryTransport::Datagram& sent) {
        if (!sent.bytes.empty() && sent.bytes[0] == wire::PKT_CONNECT)
            transport->Deliver(sent.peer, test_support::packets::ConnectRefused(1, {0, 0, 0, 0}));
    });
    ksx::KsxContext context(transport);
    ksx::KsxContext::Scope scope(context);
    AppContext app;
    RecordingMainFrame frame;
    app.m_pMainFrame = &frame;
    SetTheApp(&app);
    // Later connects overwrite earlier ones, so the result belongs to the latest Init. -1 means
    // that no connect was sent and cannot be mistaken for a port.
    auto lastPeerPort = [&]() -> int {
        int port = -1;
        for (const auto& d : transport->Sent())
            if (!d.bytes.empty() && d.bytes[0] == wire::PKT_CONNECT) port = d.peer.port;
        return port;
    };

    // Leading digits do not count on their own: 47x1 is not taken as port 47.
    app.m_strPort = "47x1";
    EXPECT_EQ(frame.debugger.Init("", 1), 0);
    EXPECT_EQ(lastPeerPort(), wire::kDefaultPort);
    // 70000 needs 17 bits; its low 16 bits are 70000 - 65536 = 4464.
    app.m_strPort = "70000";
    EXPECT_EQ(frame.debugger.Init("", 1), 0);
    EXPECT_EQ(lastPeerPort(), 70000 - 65536);
    // Unlike an empty text, which brings the default port back, an unreadable one keeps the port
    // of the Init before it, here 4464.
    app.m_strPort = "99x";
    EXPECT_EQ(frame.debugger.Init("", 1), 0);
    EXPECT_EQ(lastPeerPort(), 70000 - 65536);

    // Counts datagrams of every type, not just connects, so the comparison below shows that
    // nothing at all was sent for the unknown host.
    const std::size_t sentBefore = transport->Sent().size();
    app.m_strNode = "no such host";
    frame.desktop.QueueAnswers({platform::MessageAnswer::Cancel});
    EXPECT_EQ(frame.debugger.Init("", 0), 0);
    SetTheApp(nullptr);
    EXPECT_EQ(transport->Sent().size(), sentBefore);
    // The last parenthesis in the expected text belongs to the prompt: the reason's 40 characters
    // end with HOST_N.
    ASSERT_EQ(frame.desktop.BoxTexts().size(), 1u);
    // The reason is cut to its first 40 characters.
    EXPECT_EQ(frame.desktop.BoxTexts()[0],
              "Error Initializing KESTRIX! (-1)\n(node name (no such host) unknown (HOST_N)");
}

TEST(InitSettingsTest, ANodeTextWithCommasIsAPoolTriedInTurnWithEachFailureLogged) {
    auto transport = std::make_shared<ksx::MemoryTransport>();
    transport->SetInitialBufferSizes(1 << 20, 1 << 20);
    transport->AddHost("localhost", {127, 0, 0, 1});
    transport->SetResponder([&](const ksx::MemoryTransport::Datagram& sent) {
        if (!sent.bytes.empty() && sent.bytes[0] == wire::PKT_CONNECT && sent.peer.address[0] == 127)
            transport->Deliver(sent.peer, test_support::packets::ConnectRefused(1, {0, 0, 0, 0}));
    });
    ksx::KsxContext context(transport);
    ksx::KsxContext::Scope scope(context);
    std::vector<std::string> linkLog;
    // The hook refers to the local linkLog, so the previous hook is put back below before that
    // vector goes out of scope.
    ksx::LinkLogHook previous = ksx::SetLinkLog([&](const std::string& line) { linkLog.push_back(line); });
    AppContext app;
    RecordingMainFrame frame;
    app.m_pMainFrame = &frame;
    app.m_strNode = "10.213.0.3,localhost";
    SetTheApp(&app);
    EXPECT_EQ(frame.debugger.Init("", 1), 0);
    SetTheApp(nullptr);
    ksx::SetLinkLog(previous);
    std::vector<std::uint8_t> firstBytes;
    // Neighbouring repeats are dropped, so it does not matter how often a host was sent the
    // connect. Only neighbours are, so a second round stays visible: 10, 10, 127, 10, 10, 127
    // would become 10, 127, 10, 127.
    for (const auto& d : transport->Sent())
        if (!d.bytes.empty() && d.bytes[0] == wire::PKT_CONNECT)
            if (firstBytes.empty() || firstBytes.back() != d.peer.address[0]) firstBytes.push_back(d.peer.address[0]);
    // The silent host first, then the live one; the failed open is retried once without asking.
    EXPECT_EQ(firstBytes, (std::vector<std::uint8_t>{10, 127, 10, 127}));
    const std::vector<std::string> once = {"10.213.0.3: KESTRIX (10.213.0.3) not responding",
                                           "localhost: KESTRIX access refused"};
    EXPECT_EQ(linkLog, (std::vector<std::string>{once[0], once[1], once[0], once[1]}));
}

// ---- Synchronize --------------------------------------------------------------------------------

struct RunStateCase {
    // An int, because PrintTo would write a std::uint8_t as a character instead of a number.
    int runStateByte;
    bool sourceKnown;
    DebuggerState state;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RunStateCase.
void PrintTo(const RunStateCase& c, std::ostream* os) {
    *os << "byte " << c.runStateByte << (c.sourceKnown ? " with source" : " without source");
}

class SynchronizeTest : public DebuggerTest, public ::testing::WithParamInterface<RunStateCase> {};

TEST_P(SynchronizeTest, MapsTheRunStateAndReadsTheLocationWhenStopped) {
    const RunStateCase& c = GetParam();
    UseSimulator();
    Connect();
    // Differs from the main.c and 44 that Connect left behind, so a location that was read again
    // can be told from one left alone.
    debugger().m_strSourceFile = "before.c";
    debugger().m_nLine = 7;
    kestrix->ForceRunStateByte(static_cast<std::uint8_t>(c.runStateByte));
    kestrix->SetEmptySourceFile(!c.sourceKnown);

    EXPECT_TRUE(debugger().Synchronize());
    EXPECT_EQ(debugger().m_nState, c.state);
    if (c.state == Stopped) {
        EXPECT_THAT(Calls(), ElementsAre("read state", "read pc", "source"));
    } else {
        EXPECT_THAT(Calls(), ElementsAre("read state"));
    }
    // File and line change together or not at all: a stopped target without a source keeps
    // before.c and 7, even though the program counter was read.
    const bool located = c.state == Stopped && c.sourceKnown;
    EXPECT_EQ(debugger().m_strSourceFile, located ? "main.c" : "before.c");
    EXPECT_EQ(debugger().m_nLine, located ? 44 : 7);
    if (c.state == Stopped && !c.sourceKnown) {
        EXPECT_THAT(frame.Lines(), ElementsAre("CDebugger::Synchronize: no source file found"));
    } else {
        EXPECT_THAT(frame.Lines(), IsEmpty());
    }
}

// 0 and 1 are Down, 3 alone is Running, and 2, 4 and 255 stand for the rest, which counts as
// Stopped. The source flag makes a difference only in the Stopped rows.
INSTANTIATE_TEST_SUITE_P(RunStates, SynchronizeTest,
                         ::testing::Values(RunStateCase{0, true, Down}, RunStateCase{0, false, Down},
                                           RunStateCase{1, true, Down}, RunStateCase{1, false, Down},
                                           RunStateCase{2, true, Stopped}, RunStateCase{2, false, Stopped},
                                           RunStateCase{3, true, Running}, RunStateCase{3, false, Running},
                                           RunStateCase{4, true, Stopped}, RunStateCase{4, false, Stopped},
                                           RunStateCase{255, true, Stopped}, RunStateCase{255, false, Stopped}));

TEST(RunStateMappingTest, EveryByte) {
    // The counter is an int because an 8-bit one would wrap from 255 to 0 and the loop would not
    // end.
    for (int b = 0; b <= 255; ++b) {
        const DebuggerState expected = b <= 1 ? Down : b == 3 ? Running : Stopped;
        EXPECT_EQ(RunStateToDebuggerState(b), expected) << "byte " << b;
    }
}

TEST_F(DebuggerTest, SynchronizeRepeatsTheMissingSourceLineOnEveryCall) {
    UseSimulator();
    Connect();
    kestrix->SetEmptySourceFile(true);
    // Connect emptied the log, so three lines mean one for each call: Synchronize does not
    // remember that it has already reported the missing source.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(debugger().Synchronize());
    EXPECT_EQ(frame.Lines().size(), 3u);
}

TEST_F(DebuggerTest, SynchronizeWithoutALinkChangesNothing) {
    UseSimulator();
    Connect();
    // Closes the link behind the controller's back, so its state still says Stopped afterwards.
    // The false return is what tells a caller that the values are old.
    KsxClose();
    EXPECT_FALSE(debugger().Synchronize());
    EXPECT_EQ(debugger().m_nState, Stopped);
    EXPECT_EQ(debugger().m_strSourceFile, "main.c");
    EXPECT_EQ(debugger().m_nLine, 44);
    EXPECT_THAT(frame.Lines(), IsEmpty());
}

TEST_F(DebuggerTest, SynchronizeFollowsTheTarget) {
    UseSimulator();
    Connect();
    // The breakpoint is set on the simulator directly, not through the controller, which learns of
    // the stop only by synchronising.
    kestrix->ExecuteCommandLine("b.s \\motor_c\\46");
    debugger().Restart();
    // The target moves only with the manual clock; without this step it would not reach the
    // breakpoint and the wait below would run out.
    kestrix->AdvanceClock(1000);
    ASSERT_TRUE(kestrix->WaitForState(sim::RunState::kStopped, std::chrono::seconds(10)));
    EXPECT_TRUE(debugger().Synchronize());
    EXPECT_EQ(debugger().m_nState, Stopped);
    EXPECT_EQ(debugger().m_strSourceFile, "motor.c");
    EXPECT_EQ(debugger().m_nLine, 46);
}

// ---- Stop, Exit, Restart -------------------------------------------------------------------------

TEST_F(DebuggerTest, StopTwiceClosesOnceAndLogsTwice) {
    UseSimulator();
    Connect();
    EXPECT_EQ(debugger().Stop(), 1);
    EXPECT_EQ(debugger().m_nState, NotConnected);
    EXPECT_EQ(debugger().Stop(), 1);

    EXPECT_THAT(frame.Lines(), ElementsAre("CDebugger::Stop", "CDebugger::Stop"));
    EXPECT_TRUE(WaitUntil([&] { return !kestrix->Session().connected; }));
    // At least, not exactly: this only waits for the first burst to arrive in full. The exact
    // count is checked at the end, once a second burst would have shown.
    EXPECT_TRUE(WaitUntil([&] { return DatagramsIn(*kestrix, wire::PKT_DISCONNECT) >= wire::kDisconnectCount; }));
    // The last location survives the end of the session.
    EXPECT_EQ(debugger().m_strSourceFile, "main.c");
    EXPECT_EQ(debugger().m_nLine, 44);
    // Only the first Stop found an open link. A new session's handshake, sent after anything the
    // second Stop could have sent, reaches the simulator behind it: once that session is open, a
    // second burst would have been counted.
    ASSERT_EQ(debugger().Init("", 1), 1);
    EXPECT_TRUE(WaitUntil([&] { return kestrix->Session().connected; }));
    EXPECT_EQ(DatagramsIn(*kestrix, wire::PKT_DISCONNECT), wire::kDisconnectCount);
}

TEST_F(DebuggerTest, ExitClosesTheLinkAndKeepsTheLocation) {
    UseSimulator();
    Connect();
    // Exit ends the session as Stop does, with the same disconnect burst and its own log line.
    EXPECT_EQ(debugger().Exit(), 1);
    EXPECT_EQ(debugger().m_nState, NotConnected);
    EXPECT_THAT(frame.Lines(), ElementsAre("CDebugger::Exit"));
    EXPECT_TRUE(WaitUntil([&] { return DatagramsIn(*kestrix, wire::PKT_DISCONNECT) == wire::kDisconnectCount; }));
    EXPECT_EQ(debugger().m_strSourceFile, "main.c");
}

TEST_F(DebuggerTest, RestartLetsTheTargetRunWithoutSynchronising) {
    UseSimulator();
    Connect();
    EXPECT_EQ(debugger().Restart(), 1);
    EXPECT_EQ(debugger().m_nState, Running);
    EXPECT_THAT(frame.Lines(), ElementsAre("CDebugger::Restart"));
    // No "read state" follows: Restart sets Running itself instead of asking the target.
    EXPECT_THAT(Calls(), ElementsAre("run"));
    // The manual clock has not moved, so the target cannot have stopped again before this check.
    EXPECT_EQ(kestrix->Target().state, sim::RunState::kRunning);
}

TEST_F(DebuggerTest, RestartWithoutASessionStillSetsRunning) {
    // There is no simulator and no open link here, so neither the result 1 nor the state Running
    // proves that a target is running.
    EXPECT_EQ(debugger().Restart(), 1);
    EXPECT_EQ(debugger().m_nState, Running);
    EXPECT_THAT(frame.Lines(), ElementsAre("CDebugger::Restart"));
}

// ---- The application context --------------------------------------------------------------------

TEST(AppContextTest, LogMessageGoesToTheApplicationsFrameOrNowhere) {
    AppContext app;
    SetTheApp(&app);
    EXPECT_EQ(&TheApp(), &app);
    // Dropped for good, not kept for later: the frame attached below does not receive it.
    LogMessage("dropped: no frame");
    RecordingMainFrame frame;
    app.m_pMainFrame = &frame;
    LogMessage("kept");
    SetTheApp(nullptr);
    EXPECT_NE(&TheApp(), &app);
    // The app still points at the frame, so the message's absence there shows that LogMessage
    // follows the current application.
    LogMessage("goes to the built-in application");
    EXPECT_THAT(frame.Lines(), ElementsAre("kept"));
}

TEST(AppContextTest, ControllerWithoutAFrameNeitherLogsNorPrompts) {
    ksx::KsxContext context;
    ksx::KsxContext::Scope scope(context);
    // Its frame pointer is not set, as RecordingMainFrame would do, and no link is open. The three
    // calls still have to return 1.
    CDebugger debugger;
    EXPECT_EQ(debugger.Restart(), 1);
    EXPECT_EQ(debugger.StepInto(), 1);
    EXPECT_EQ(debugger.GoToSelection(), 1);
}

}  // namespace
}  // namespace debugger_test
