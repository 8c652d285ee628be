// The real client (the Ksx* calls over the link) against the simulator on loopback: every call and
// command line, the built-in target's breakpoint, run and step behaviour on the manual clock, and
// each fault with what the client then does.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "link/ksx.h"
#include "link/wire.h"
#include "sim/kestrix_sim.h"
#include "tests/support/sim_datagrams.h"
#include "tests/support/wait_until.h"

namespace {

using namespace std::chrono_literals;
using sim::Fault;
using sim::KestrixSim;

constexpr std::uint32_t kMainBase = 0x00010000;
constexpr std::uint32_t kMotorBase = 0x00020000;

// Line -1 marks a location that no call has filled in; the simulator answers 0 for an address
// without source.
struct Location {
    std::string file;
    std::int32_t line = -1;
    friend bool operator==(const Location&, const Location&) = default;
};
// GoogleTest finds this by argument type and prints a failed comparison as file:line instead of
// raw bytes.
void PrintTo(const Location& l, std::ostream* os) { *os << l.file << ":" << l.line; }

class KsxAgainstSim : public ::testing::Test {
protected:
    void SetUp() override { Open({}, "1024"); }
    // Closes the link while the scope, the context and the simulator still exist, as the members
    // are destroyed after this.
    void TearDown() override { KsxClose(); }

    // The order matters: the simulator must be started before its port is read, the scope must be
    // in place before the options are set, and the options before KsxInit connects. Attaching
    // comes last because it is a call over the link.
    void Open(sim::SimOptions options, const std::string& packetLength) {
        KsxClose();
        // Set whatever the caller passed, so target time moves when a test calls AdvanceClock and
        // run results do not depend on the machine's speed.
        options.manualClock = true;
        KestrixSim::Options serverOptions;
        serverOptions.sim = std::move(options);
        kestrix = std::make_unique<KestrixSim>(std::move(serverOptions));
        ASSERT_TRUE(kestrix->Start());
        context = std::make_unique<ksx::KsxContext>();
        // These tests check what follows a lost reply, not how long the link waits for it.
        ksx::LinkWaits waits;
        waits.reply = 1500ms;
        context->SetWaits(waits);
        // The Ksx* functions take no context argument; the scope makes this context the one they
        // work on.
        scope = std::make_unique<ksx::KsxContext::Scope>(*context);
        ASSERT_EQ(KsxSetOption("NODE=", "127.0.0.1"), 0);
        ASSERT_EQ(KsxSetOption("PORT=", std::to_string(kestrix->port())), 0);
        ASSERT_EQ(KsxSetOption("PACKLEN=", packetLength), 0);
        ASSERT_EQ(KsxInit(), 0) << KsxLinkErrorText();
        ASSERT_EQ(KsxAttach(1), 0);
    }

    // Starts from -1, which is no run state, so a failed read cannot pass for a real answer.
    int State() {
        int state = -1;
        EXPECT_EQ(KsxReadState(&state), 0);
        return state;
    }
    // Makes two calls, one for the program counter and one for its source line, so tests that
    // count packets use State() instead.
    Location Where() {
        std::uint32_t pc = 0;
        EXPECT_EQ(KsxReadProgramCounter(&pc), 0);
        Location location;
        EXPECT_EQ(KsxSourceOfAddress(pc, &location.file, &location.line), 0);
        return location;
    }
    // A 0 from KsxCommand says the line was delivered, not that it worked. The outcome is fetched
    // by a second call, and its type and text tell success from refusal.
    sim::Message Command(const std::string& line) {
        EXPECT_EQ(KsxCommand(line), 0) << line;
        sim::Message message;
        EXPECT_EQ(KsxReadMessage(&message.text, &message.type), 0);
        return message;
    }
    std::string Value(const std::string& name) { return Command("print v.value(" + name + ")").text; }
    // Request packets the simulator took since the record was last cleared.
    int RequestPackets() { return test_support::CountDatagrams(*kestrix, sim::Direction::kIn, wire::PKT_REQUEST); }
    // Waits until the simulator has taken `count` request packets (the client may finish a call
    // before a resend it made has been read).
    int WaitForRequestPackets(int count) {
        test_support::WaitUntil([&] { return RequestPackets() >= count; });
        return RequestPackets();
    }
    int ReplyPacketsSent() { return test_support::CountDatagrams(*kestrix, sim::Direction::kOut, wire::PKT_REPLY); }

    // Members are destroyed in reverse order: the scope goes first, then the context it refers to,
    // then the simulator.
    std::unique_ptr<KestrixSim> kestrix;
    std::unique_ptr<ksx::KsxContext> context;
    std::unique_ptr<ksx::KsxContext::Scope> scope;
};

TEST_F(KsxAgainstSim, EveryCallGetsItsAnswer) {
    EXPECT_EQ(State(), wire::kRunStateStopped);
    EXPECT_TRUE(kestrix->Target().attached);
    // The refusal comes back as the simulator's own status, not as a link error, and the link
    // stays usable for the calls below.
    EXPECT_EQ(KsxAttach(2), sim::kStatusBadDevice);

    std::uint32_t pc = 0;
    ASSERT_EQ(KsxReadProgramCounter(&pc), 0);
    EXPECT_EQ(pc, kMainBase + 4 * 44);
    EXPECT_EQ(Where(), (Location{"main.c", 44}));

    Location none{"untouched", 7};
    EXPECT_EQ(KsxSourceOfAddress(0, &none.file, &none.line), 0);
    EXPECT_EQ(none, (Location{"", 0}));

    std::uint32_t address = 0, size = 0, access = 0;
    ASSERT_EQ(KsxLookupSymbol("\\motor_c\\1", &address, &size, &access), 0);
    EXPECT_EQ(address, kMotorBase + 4 * 19);
    // An unknown module is not a failed call: the status is 0 and the address is 0xFFFFFFFF, so
    // callers must test the address.
    ASSERT_EQ(KsxLookupSymbol("\\motor\\1", &address, &size, &access), 0);
    EXPECT_EQ(address, 0xFFFFFFFFu);
    ASSERT_EQ(KsxLookupSymbol("\\main\\1", &address, &size, &access), 0);
    EXPECT_EQ(address, kMainBase + 4 * 24);

    Location selection;
    ASSERT_EQ(KsxReadSelection(&selection.file, &selection.line), 0);
    EXPECT_EQ(selection, (Location{"main.c", 44}));
    kestrix->SetSelection("motor.c", 12);
    ASSERT_EQ(KsxReadSelection(&selection.file, &selection.line), 0);
    EXPECT_EQ(selection, (Location{"motor.c", 12}));

    ASSERT_EQ(KsxRunTarget(), 0);
    EXPECT_EQ(State(), wire::kRunStateRunning);
    // Stepping needs a stopped target; while it runs, the request is answered with a status and
    // the target is left running.
    EXPECT_EQ(KsxSingleStep(wire::kStepInto), sim::kStatusTargetRunning);
    ASSERT_EQ(KsxHaltTarget(), 0);
    EXPECT_EQ(State(), wire::kRunStateStopped);
    EXPECT_EQ(kestrix->Target().counter, 1u);
}

TEST_F(KsxAgainstSim, CommandLinesLeaveTheirOutcomeInTheMessage) {
    struct Case {
        std::string line;
        std::uint16_t type;
        std::string text;
    };
    const Case cases[] = {
        {"print", 0, ""},
        {"b.s \\motor_c\\55", 0, "breakpoint set at \\motor_c\\55"},
        {"b.dis \\motor_c\\55", 0, "breakpoint disabled at \\motor_c\\55"},
        {"b.en \\motor_c\\55", 0, "breakpoint enabled at \\motor_c\\55"},
        {"b.d \\motor_c\\55", 0, "breakpoint deleted at \\motor_c\\55"},
        {"b.d \\motor_c\\55", 16, "no breakpoint at line 55 of motor.c"},
        {"b.en \\main\\44", 16, "no breakpoint at line 44 of main.c"},
        {"b.s \\motor\\55", 16, "unknown module 'motor'"},
        {"b.s \\motor_c\\54", 16, "no code at line 54 of motor.c"},
        {"b.s \\\\42", 16, "unknown module ''"},
        {"b.s motor_c 55", 16, "b.s: bad location 'motor_c 55'"},
        {"print v.value(counter)", 0, "0"},
        {"print v.value(nosuch)", 16, "unknown variable 'nosuch'"},
        {"v.aw %sp counter", 0, "watch counter added"},
        {"v.dw %sp counter", 0, "watch counter removed"},
        {"v.dw %sp counter", 16, "no watch counter"},
        {"Go.Up", 16, "Go.Up: no caller to return to"},
        {"frobnicate", 16, "unknown command"},
        {"", 16, "unknown command"},
        {std::string(255, 'x'), 16, "unknown command"},
    };
    for (const Case& c : cases) {
        const sim::Message message = Command(c.line);
        EXPECT_EQ(message.type, c.type) << c.line;
        EXPECT_EQ(message.text, c.text) << c.line;
    }
    // 255 characters were accepted as a line in the table above; one more is refused with a code
    // of the client's own.
    EXPECT_EQ(KsxCommand(std::string(256, 'x')), KSX_TEXT_TOO_LONG);
    kestrix->SetVariable("counter", "41");
    EXPECT_EQ(Value("counter"), "41");
    const auto lines = kestrix->Record().CommandLines();
    EXPECT_EQ(lines.front(), "print");
    EXPECT_EQ(lines.back(), "print v.value(counter)");
}

TEST_F(KsxAgainstSim, RunsToABreakpointThenStepsLikeADebugger) {
    EXPECT_EQ(Command("b.s \\motor_c\\55").type, 0);
    ASSERT_EQ(KsxCommand("do start"), 0);
    EXPECT_EQ(State(), wire::kRunStateRunning);
    // Nothing happens until the clock moves; 200 is enough for the program to reach the
    // breakpoint.
    kestrix->AdvanceClock(200);
    EXPECT_EQ(State(), wire::kRunStateStopped);
    EXPECT_EQ(Where(), (Location{"motor.c", 55}));
    EXPECT_EQ(Value("counter"), "1");

    // motor_step returns to main.c:50, which calls idle(); Go.Up returns to the loop's end.
    ASSERT_EQ(KsxSingleStep(wire::kStepOver), 0);
    EXPECT_EQ(Where(), (Location{"main.c", 50}));
    ASSERT_EQ(KsxSingleStep(wire::kStepInto), 0);
    EXPECT_EQ(Where(), (Location{"main.c", 38}));
    EXPECT_EQ(Command("Go.Up").type, 0);
    EXPECT_EQ(Where(), (Location{"main.c", 51}));
    ASSERT_EQ(KsxSingleStep(wire::kStepOver), 0);
    EXPECT_EQ(Where(), (Location{"main.c", 48}));
    // Step over control_cycle; the breakpoint in motor_step is not in it.
    ASSERT_EQ(KsxSingleStep(wire::kStepOver), 0);
    EXPECT_EQ(Where(), (Location{"main.c", 49}));
    // Step over motor_step: it stops at the breakpoint inside.
    ASSERT_EQ(KsxSingleStep(wire::kStepOver), 0);
    EXPECT_EQ(Where(), (Location{"motor.c", 55}));

    // A disabled breakpoint lets it run on; run counts a start.
    EXPECT_EQ(Command("b.dis \\motor_c\\55").type, 0);
    ASSERT_EQ(KsxRunTarget(), 0);
    kestrix->AdvanceClock(500);
    EXPECT_EQ(State(), wire::kRunStateRunning);
    // "do start" made the counter 1 and this run makes it 2; the steps in between added nothing.
    EXPECT_EQ(Value("counter"), "2");
    ASSERT_EQ(KsxHaltTarget(), 0);
    EXPECT_EQ(State(), wire::kRunStateStopped);
}

TEST_F(KsxAgainstSim, TestHooksBendTheAnswers) {
    // The client hands the state byte on unchanged, even a value such as 255, so its callers must
    // cope with unknown states.
    for (int value : {0, 1, 2, 3, 4, 255}) {
        kestrix->ForceRunStateByte(static_cast<std::uint8_t>(value));
        EXPECT_EQ(State(), value);
    }
    kestrix->ForceRunStateByte(std::nullopt);
    EXPECT_EQ(State(), wire::kRunStateStopped);
    kestrix->SetEmptySourceFile(true);
    EXPECT_EQ(Where(), (Location{"", 0}));
    kestrix->SetEmptySourceFile(false);
    EXPECT_EQ(Where(), (Location{"main.c", 44}));
}

TEST_F(KsxAgainstSim, StopNotificationsReachAClientThatAskedForThem) {
    // The link is closed and opened again so that the new option is in force when connecting. The
    // node and port set in Open() still hold.
    KsxClose();
    ASSERT_EQ(KsxSetOption("HANDSHAKE", ""), 0);
    ASSERT_EQ(KsxInit(), 0);
    std::vector<std::int32_t> calls;
    // The callback refers to the local vector, so it is cleared at the end of the test, before
    // that vector goes away.
    KsxSetNotificationCallback([&calls](std::int32_t argument) { calls.push_back(argument); });
    EXPECT_EQ(Command("b.s \\motor_c\\55").type, 0);
    ASSERT_EQ(KsxRunTarget(), 0);
    kestrix->AdvanceClock(200);
    // The callback runs from within KsxPollNotification, which hands it the given argument.
    // Polling repeats because the notification may not have arrived yet; one stop must give
    // exactly one 7.
    test_support::WaitUntil([&] {
        KsxPollNotification(7);
        return !calls.empty();
    });
    EXPECT_EQ(calls, (std::vector<std::int32_t>{7}));
    KsxSetNotificationCallback({});
}

TEST_F(KsxAgainstSim, BusyRepliesAreWaitedOut) {
    kestrix->AddFault(Fault::Busy(4).ForCalls(1));
    // Clears after the fault is added, so the counts below cover just the next call.
    kestrix->ClearRecord();
    EXPECT_EQ(State(), wire::kRunStateStopped);
    // Four busy replies and then the real one make five, all answering a single request.
    EXPECT_EQ(ReplyPacketsSent(), 5);
    EXPECT_EQ(RequestPackets(), 1);
}

TEST_F(KsxAgainstSim, AReplyWithAWrongIdIsCountedAndPassedOver) {
    kestrix->AddFault(Fault::WrongId().ForCalls(1));
    kestrix->ClearRecord();
    EXPECT_EQ(State(), wire::kRunStateStopped);
    // The reply with the wrong id and then the right one; the client keeps waiting and does not
    // ask again.
    EXPECT_EQ(ReplyPacketsSent(), 2);
    EXPECT_EQ(RequestPackets(), 1);
}

TEST_F(KsxAgainstSim, AStaleToggleMakesTheClientSendItsRequestAgain) {
    kestrix->AddFault(Fault::StaleToggle().ForCalls(1));
    kestrix->ClearRecord();
    ASSERT_EQ(KsxCommand("do start"), 0);
    const auto calls = kestrix->Record().calls;
    // The first request ran, but its reply had the old toggle, so the client sent it again. The
    // simulator marks the second as repeated and does not start the target twice.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(calls[0].repeated);
    EXPECT_TRUE(calls[1].repeated);
    EXPECT_EQ(kestrix->Target().counter, 1u) << "run once";
    EXPECT_EQ(State(), wire::kRunStateRunning);
}

TEST_F(KsxAgainstSim, ADelayedReplyIsWaitedFor) {
    // 300 ms is well inside the 1500 ms reply wait set in Open(), so the call succeeds.
    kestrix->AddFault(Fault::Delay(300).ForCalls(1));
    EXPECT_EQ(State(), wire::kRunStateStopped);
}

TEST_F(KsxAgainstSim, OneDuplicateCostsAtMostOneResend) {
    kestrix->AddFault(Fault::Duplicate().ForCalls(1));
    EXPECT_EQ(State(), wire::kRunStateStopped);
    kestrix->ClearRecord();
    // The duplicate carries the client's repeat mark: the next call sends its request once more.
    EXPECT_EQ(State(), wire::kRunStateStopped);
    // The second packet may arrive after State() has returned, so it has to be waited for before
    // counting.
    EXPECT_EQ(WaitForRequestPackets(2), 2);
    EXPECT_EQ(kestrix->Record().calls.size(), 1u) << "the resend was not run again";
    for (int i = 0; i < 5; ++i) {
        kestrix->ClearRecord();
        EXPECT_EQ(State(), wire::kRunStateStopped);
        EXPECT_EQ(RequestPackets(), 1) << "nothing left over, call " << i;
        EXPECT_EQ(ReplyPacketsSent(), 1);
    }
}

TEST_F(KsxAgainstSim, SilenceEndsTheCallWithNoReplyAndTheLinkComesBack) {
    kestrix->SetSilent(true);
    int state = -1;
    EXPECT_EQ(KsxReadState(&state), KSX_NO_REPLY);
    EXPECT_EQ(state, -1) << "outputs untouched";
    kestrix->SetSilent(false);
    // KsxInit on a link that was not closed brings both sides back in step; without it the next
    // call could not be relied on.
    ASSERT_EQ(KsxInit(), 0) << "synchronises again";
    EXPECT_EQ(State(), wire::kRunStateStopped);
}

TEST_F(KsxAgainstSim, ALostReplyEndsTheCallAndASyncRepairsTheNumbers) {
    // Drop(1) loses each reply, and ForCalls(1) limits that to one call, so the KsxInit below gets
    // through.
    kestrix->AddFault(Fault::Drop(1).ForCalls(1));
    int state = -1;
    EXPECT_EQ(KsxReadState(&state), KSX_NO_REPLY);
    ASSERT_EQ(KsxInit(), 0);
    EXPECT_EQ(State(), wire::kRunStateStopped);
}

TEST_F(KsxAgainstSim, ARestartedSimulatorFailsTheNextCallAtOnceAndTakesANewConnection) {
    kestrix->Restart();
    int state = -1;
    EXPECT_EQ(KsxReadState(&state), KSX_NO_REPLY);
    bool resync = false;
    // Looks through what the simulator sent; a datagram's first byte is its packet type.
    for (const auto& event : kestrix->Record().datagrams)
        resync = resync || (event.direction == sim::Direction::kOut && event.bytes[0] == wire::PKT_RESYNC);
    EXPECT_TRUE(resync) << "PKT_RESYNC, which ends the client's wait at once";
    KsxClose();
    ASSERT_EQ(KsxInit(), 0) << KsxLinkErrorText();
    EXPECT_EQ(State(), wire::kRunStateStopped);
}

TEST_F(KsxAgainstSim, RefusalsNameTheHolder) {
    // Another client while this one is connected.
    {
        // A second context stands for another client. When the block ends, its scope is gone and
        // the calls below use the fixture's context again.
        ksx::KsxContext other;
        ksx::KsxContext::Scope otherScope(other);
        KsxSetOption("NODE=", "127.0.0.1");
        KsxSetOption("PORT=", std::to_string(kestrix->port()));
        EXPECT_EQ(KsxInit(), KSX_NO_REPLY);
        const std::string text = KsxLinkErrorText();
        EXPECT_EQ(text.rfind("KESTRIX already in use by ", 0), 0u) << text;
        EXPECT_NE(text.find("(127.0.0.1)"), std::string::npos) << text;
    }
    // A refusal fault with an interface code.
    KsxClose();
    // For this code the client names the kind of interface; for the ordinary address above it
    // printed the address in brackets.
    kestrix->AddFault(Fault::Refuse({1, 1, 1, 4}).ForCalls(1));
    EXPECT_EQ(KsxInit(), KSX_NO_REPLY);
    EXPECT_EQ(KsxLinkErrorText(), "KESTRIX already in use by USB Interface");
    ASSERT_EQ(KsxInit(), 0) << "calls=1: the next connection is taken";
}

// Packet length 16: a reply of 60 bytes comes in five packets.
class KsxAgainstSimSmallPackets : public KsxAgainstSim {
protected:
    // Left empty so that nothing is opened yet; each test calls Open() itself with its own packet
    // length and options.
    void SetUp() override {}
};

TEST_F(KsxAgainstSimSmallPackets, LongRepliesWithAcksArrive) {
    sim::SimOptions options;
    options.ackEvery = 2;
    Open(options, "16");
    EXPECT_EQ(kestrix->Session().packetLength, 16);
    kestrix->SetVariable("long", std::string(50, 'v'));
    kestrix->ClearRecord();
    EXPECT_EQ(Value("long"), std::string(50, 'v'));
    // With an acknowledgement asked for every two packets, a five-packet reply gives two, after
    // the second and the fourth.
    EXPECT_EQ(test_support::CountDatagrams(*kestrix, sim::Direction::kIn, wire::PKT_ACK), 2);
}

TEST_F(KsxAgainstSimSmallPackets, AReorderedReplyIsLostToTheClient) {
    Open({}, "16");
    kestrix->SetVariable("long", std::string(50, 'v'));
    // Runs before the fault is added, so the reordering hits the long message reply and not the
    // command's own.
    ASSERT_EQ(KsxCommand("print v.value(long)"), 0);
    kestrix->AddFault(Fault::Reorder().ForCalls(1));
    std::string text = "untouched";
    std::uint16_t type = 99;
    EXPECT_EQ(KsxReadMessage(&text, &type), KSX_NO_REPLY);
    // A reply that cannot be put together leaves the outputs as they were, with no partial text.
    EXPECT_EQ(text, "untouched");
    ASSERT_EQ(KsxInit(), 0);
    EXPECT_EQ(Value("long"), std::string(50, 'v'));
}

}  // namespace
