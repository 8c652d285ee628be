// The link's waits: taken from the context, and ended at once by ksx::InterruptWaits from another
// thread or a signal handler, for the wait under way and for every later one.
#include <csignal>
#include <optional>

#include "link/memory_transport.h"
#include "tests/link/link_test_helpers.h"

namespace {

using namespace link_test;
using namespace test_support::packets;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr auto kLong = std::chrono::hours(1);
constexpr auto kDeadline = 60s;

template <class Future>
bool Ends(Future& future) {
    return future.wait_for(kDeadline) == std::future_status::ready;
}

TEST(LinkWaits, DefaultsAreTheProtocolsAndTheLinkUsesWhatTheContextSays) {
    auto transport = std::make_shared<ksx::MemoryTransport>();
    ksx::KsxContext context(transport);
    ksx::KsxContext::Scope scope(context);
    EXPECT_EQ(context.Waits().reply, milliseconds(wire::kReplyWaitMs));
    EXPECT_EQ(context.Waits().handshake, milliseconds(wire::kHandshakeWaitMs));

    context.SetWaits({milliseconds(70), milliseconds(30)});
    transport->AddHost("kestrix", {10, 0, 0, 2});
    ASSERT_EQ(KsxSetOption("NODE=", "kestrix"), 0);
    const ksx::Endpoint kestrix{{10, 0, 0, 2}, wire::kDefaultPort};
    transport->SetResponder([&](const ksx::MemoryTransport::Datagram& d) {
        const auto packet = Parse(d.bytes);
        if (packet && packet->type == wire::PKT_CONNECT) transport->Deliver(kestrix, ConnectOk(500, 1024));
        if (packet && packet->type == wire::PKT_SYNC) transport->Deliver(kestrix, SyncReply(600));
    });
    ASSERT_EQ(KsxInit(), 0);
    // Each wait is what is left of its time when the receive starts: a little under the setting.
    for (const microseconds wait : transport->ReceiveWaits()) {
        EXPECT_LE(wait, milliseconds(30));
        EXPECT_GT(wait, microseconds(0));
    }

    const std::size_t handshakeWaits = transport->ReceiveWaits().size();
    int state = -1;
    EXPECT_EQ(KsxReadState(&state), KSX_NO_REPLY);  // nobody answers the request
    ASSERT_GT(transport->ReceiveWaits().size(), handshakeWaits);
    const microseconds replyWait = transport->ReceiveWaits()[handshakeWaits];
    EXPECT_LE(replyWait, milliseconds(70));
    EXPECT_GT(replyWait, milliseconds(30));
}

class InterruptedWaits : public ConnectedLink {
protected:
    void SetUp() override {
        ConnectedLink::SetUp();
        context.SetWaits({kLong, kLong});
    }
    void TearDown() override { ksx::ResumeWaits(); }

    // A KsxReadState that KESTRIX received and does not answer, ended by `interrupt`.
    void EndSilentCallWith(const std::function<void()>& interrupt) {
        auto call = Async([] {
            int state = -1;
            return KsxReadState(&state);
        });
        ASSERT_TRUE(kestrix.ReceiveRequest());
        EXPECT_FALSE(ksx::WaitsInterrupted());
        interrupt();
        ASSERT_TRUE(Ends(call));
        EXPECT_EQ(call.get(), KSX_NO_REPLY);
        EXPECT_TRUE(ksx::WaitsInterrupted());
    }
};

TEST_F(InterruptedWaits, FromAnotherThreadEndTheWaitUnderWayAndEveryLaterOneButCloseStillTellsKestrix) {
    EndSilentCallWith([] { Async([] { ksx::InterruptWaits(); }).get(); });

    // Later calls fail at once.
    auto call = Async([] {
        int state = -1;
        return KsxReadState(&state);
    });
    ASSERT_TRUE(Ends(call));
    EXPECT_EQ(call.get(), KSX_NO_REPLY);

    EXPECT_EQ(KsxClose(), 0);
    for (int i = 0; i < wire::kDisconnectCount; ++i) {
        const auto datagram = kestrix.peer().Receive();
        ASSERT_TRUE(datagram);
        EXPECT_EQ(Parse(datagram->bytes)->type, wire::PKT_DISCONNECT) << ::testing::PrintToString(*datagram);
    }

    // A socket opened after the interrupt does not wait either: ten connection requests, no wait.
    auto init = Async([] { return KsxInit(); });
    ASSERT_TRUE(Ends(init));
    EXPECT_EQ(init.get(), KSX_NO_REPLY);
    EXPECT_EQ(KsxLinkErrorText(), "KESTRIX (127.0.0.1) not responding");
}

extern "C" void InterruptOnSignal(int) { ksx::InterruptWaits(); }

#ifdef _WIN32
// The C runtime's SIGINT is how Ctrl+C reaches a console program (on a thread of its own).
TEST_F(InterruptedWaits, FromASignalHandler) {
    const auto previous = std::signal(SIGINT, InterruptOnSignal);
    ASSERT_NE(previous, SIG_ERR);
    EndSilentCallWith([] { std::raise(SIGINT); });
    std::signal(SIGINT, previous);
}
#else
TEST_F(InterruptedWaits, FromASignalHandler) {
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = InterruptOnSignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    EndSilentCallWith([] { std::raise(SIGUSR1); });
    ::sigaction(SIGUSR1, &previous, nullptr);
}
#endif

TEST_F(InterruptedWaits, ResumedWaitsWaitAgainOnAFreshLink) {
    EndSilentCallWith([] { ksx::InterruptWaits(); });
    ksx::ResumeWaits();
    EXPECT_FALSE(ksx::WaitsInterrupted());
    KsxClose();
    for (int i = 0; i < wire::kDisconnectCount; ++i) ASSERT_TRUE(kestrix.peer().Receive());
    auto init = Async([] { return KsxInit(); });
    ASSERT_TRUE(kestrix.AcceptConnect(kPacketLength, 800));
    ASSERT_TRUE(kestrix.AnswerSync(2000));
    ASSERT_TRUE(Ends(init));
    EXPECT_EQ(init.get(), 0);
    auto call = Async([] {
        int state = -1;
        return KsxReadState(&state) == 0 ? state : -1;
    });
    ASSERT_TRUE(kestrix.Answer(0, Bytes{wire::kRunStateStopped}));
    ASSERT_TRUE(Ends(call));
    EXPECT_EQ(call.get(), wire::kRunStateStopped);
}

TEST_F(InterruptedWaits, YieldingWaitsGiveWayToAPendingRequestAndNoOthersDo) {
    KsxClose();
    for (int i = 0; i < wire::kDisconnectCount; ++i) ASSERT_TRUE(kestrix.peer().Receive());
    auto init = Async([] {
        ksx::YieldingWaits yielding;
        return KsxInit();
    });
    ASSERT_TRUE(kestrix.peer().Receive());  // the first connection request, left unanswered
    std::optional<ksx::PendingRequest> pending(std::in_place);
    ASSERT_TRUE(Ends(init));
    EXPECT_EQ(init.get(), KSX_NO_REPLY);
    // The failed open closes the link; no further connection request goes out.
    while (const auto datagram = kestrix.peer().Receive(100ms))
        EXPECT_EQ(Parse(datagram->bytes)->type, wire::PKT_DISCONNECT) << ::testing::PrintToString(*datagram);
    EXPECT_FALSE(ksx::WaitsInterrupted());

    // A wait outside a yielding scope is not touched by the pending request: this one is answered.
    init = Async([] { return KsxInit(); });
    ASSERT_TRUE(kestrix.AcceptConnect(kPacketLength, 800));
    ASSERT_TRUE(kestrix.AnswerSync(2000));
    ASSERT_TRUE(Ends(init));
    EXPECT_EQ(init.get(), 0);
    pending.reset();
}

// Once KESTRIX has accepted, a yielding open is finished whole: a request queued while it awaits
// the synchronisation's answer does not end that wait (KESTRIX would be left with half a session).
TEST_F(InterruptedWaits, AYieldingOpenThatKestrixAcceptedIsFinishedWhole) {
    KsxClose();
    for (int i = 0; i < wire::kDisconnectCount; ++i) ASSERT_TRUE(kestrix.peer().Receive());
    auto init = Async([] {
        ksx::YieldingWaits yielding;
        return KsxInit();
    });
    ASSERT_TRUE(kestrix.AcceptConnect(kPacketLength, 800));
    std::optional<test_support::Datagram> sync;
    while (!sync || sync->bytes.empty() || sync->bytes[0] != wire::PKT_SYNC) {
        sync = kestrix.peer().Receive();
        ASSERT_TRUE(sync);
    }
    std::optional<ksx::PendingRequest> pending(std::in_place);  // the editor's request is queued now
    kestrix.peer().Send(test_support::packets::SyncReply(2000));
    ASSERT_TRUE(Ends(init));
    EXPECT_EQ(init.get(), 0);
    pending.reset();
}

}  // namespace
