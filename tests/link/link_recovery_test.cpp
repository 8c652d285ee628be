// Recovery after a lost reply: the call that lost it fails, the numbers are set anew at once, the
// next call is answered, and nothing is ever sent again by itself. The synchronisation takes
// whatever numbers KESTRIX sets; a synchronisation without an answer is tried once more before the
// next call, and only when that fails too is the session lost.
#include <gmock/gmock.h>

#include "link/link_log.h"
#include "link/memory_transport.h"
#include "tests/link/link_test_helpers.h"

namespace {

using namespace link_test;
using namespace test_support;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::size_t kPacketLength = 64;  // short packets: a state read is one packet, a text several
constexpr std::uint16_t kFirstNumber = 500;
// What a resync may skip at this packet length: four replies of the largest size.
constexpr std::uint16_t kReach = 4 * ((wire::kMaxMessage + kPacketLength - 5) / (kPacketLength - 4));

// KESTRIX on the in-memory transport: it numbers its reply packets, alternates the toggle, answers
// a sync with its next number, and loses what the test tells it to lose.
class RecoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        previousLog = ksx::SetLinkLog([this](const std::string& line) { log.push_back(line); });
        transport->AddHost("localhost", {127, 0, 0, 1});
        transport->SetResponder([this](const MemoryTransport::Datagram& d) { Serve(d); });
        ASSERT_EQ(KsxInit(), 0);
    }
    void TearDown() override { ksx::SetLinkLog(previousLog); }

    using MemoryTransport = ksx::MemoryTransport;

    void Serve(const MemoryTransport::Datagram& d) {
        const auto packet = packets::Parse(d.bytes);
        if (!packet) return;
        switch (packet->type) {
            case wire::PKT_CONNECT: transport->Deliver(kKestrix, packets::ConnectOk(next, kPacketLength)); break;
            case wire::PKT_SYNC:
                if (syncAnswered) transport->Deliver(kKestrix, packets::SyncReply(next));
                break;
            case wire::PKT_REQUEST: {
                const auto request = packets::ParseRequest(packet->payload);
                ++requests;
                const Bytes fields = request->command == wire::CMD_MESSAGE
                                         ? packets::Concat({packets::Le16(0), packets::Le16(0), Bytes(150, 'x')})
                                         : Bytes{wire::kRunStateStopped};
                const auto flags = static_cast<std::uint8_t>(wire::kToggleValid | toggle);
                toggle ^= wire::kToggleBit;
                const auto replies =
                    packets::ReplyPackets(packets::ReplyMessage(flags, 0, request->id, fields), kPacketLength, next);
                next = static_cast<std::uint16_t>(next + replies.size());
                for (std::size_t i = 0; i < replies.size(); ++i) {
                    if (static_cast<int>(i) == losePacket) continue;
                    transport->Deliver(kKestrix, replies[i]);
                }
                losePacket = -1;
                next = static_cast<std::uint16_t>(next + jumpAfterReply);
                jumpAfterReply = 0;
                break;
            }
            default: break;
        }
    }
    static int ReadState() {
        int state = -1;
        return KsxReadState(&state);
    }
    int RecoveredLines() const {
        return static_cast<int>(std::count(log.begin(), log.end(), "link: synchronised again after a lost reply"));
    }

    static constexpr ksx::Endpoint kKestrix{{127, 0, 0, 1}, wire::kDefaultPort};
    std::shared_ptr<MemoryTransport> transport = std::make_shared<MemoryTransport>();
    ksx::KsxContext context{transport};
    ksx::KsxContext::Scope scope{context};
    std::vector<std::string> log;
    ksx::LinkLogHook previousLog;

    std::uint16_t next = kFirstNumber;  // KESTRIX's next reply packet number
    std::uint8_t toggle = wire::kToggleBit;
    int requests = 0;
    int losePacket = -1;     // the packet of the next reply that is lost on the way
    int jumpAfterReply = 0;  // numbers KESTRIX skips after the next reply
    bool syncAnswered = true;
};

TEST_F(RecoveryTest, OneLostReplyCostsOneCallAndNothingIsSentAgain) {
    std::vector<int> results;
    for (int call = 0; call < 5; ++call) {
        if (call == 1) losePacket = 0;
        results.push_back(ReadState());
    }
    EXPECT_THAT(results, ElementsAre(0, KSX_NO_REPLY, 0, 0, 0));
    // One request per call: neither the lost reply nor the toggle it took along made anything go out
    // again (the remembered toggle was reset with the numbers).
    EXPECT_EQ(requests, 5);
    EXPECT_EQ(RecoveredLines(), 1);
    EXPECT_EQ(ksx::Resynchronisations(), 1u);
}

TEST_F(RecoveryTest, ALostPacketInsideALongReplyIsRecoveredToo) {
    std::string text;
    std::uint16_t type = 0;
    ASSERT_EQ(KsxReadMessage(&text, &type), 0);
    losePacket = 1;
    EXPECT_EQ(KsxReadMessage(&text, &type), KSX_NO_REPLY);
    EXPECT_EQ(KsxReadMessage(&text, &type), 0);
    EXPECT_EQ(text, std::string(150, 'x'));
    EXPECT_EQ(ReadState(), 0);
    EXPECT_EQ(requests, 4);
    EXPECT_EQ(RecoveredLines(), 1);
}

TEST_F(RecoveryTest, AResyncTakesWhateverNumbersKestrixSets) {
    // The lost reply is one packet; KESTRIX then skips further numbers (replies the link never saw,
    // or numbers moved at the sync, ahead or behind): the sync exists to set them.
    const int skipped[] = {0, kReach - 1, kReach, 20000, -5};
    for (const int skip : skipped) {
        SCOPED_TRACE(skip);
        ASSERT_EQ(KsxClose(), 0);
        ASSERT_EQ(KsxInit(), 0);
        log.clear();
        ASSERT_EQ(ReadState(), 0);
        losePacket = 0;
        jumpAfterReply = skip;
        const int before = requests;
        EXPECT_EQ(ReadState(), KSX_NO_REPLY);
        EXPECT_EQ(ReadState(), 0);
        EXPECT_EQ(requests - before, 2);
        EXPECT_EQ(RecoveredLines(), 1);
    }
}

TEST_F(RecoveryTest, AResyncWithoutAnswerIsTriedOnceMoreBeforeTheNextCallWhichThenGoesOut) {
    losePacket = 0;
    syncAnswered = false;
    EXPECT_EQ(ReadState(), KSX_NO_REPLY);
    EXPECT_TRUE(ksx::ResynchronisationOwed());
    EXPECT_THAT(log, IsEmpty());
    syncAnswered = true;  // KESTRIX was late, not gone
    EXPECT_EQ(ReadState(), 0);
    EXPECT_FALSE(ksx::ResynchronisationOwed());
    EXPECT_EQ(requests, 2);
    EXPECT_EQ(RecoveredLines(), 1);
}

TEST_F(RecoveryTest, NoAnswerToTheResyncIsALostSessionUntilTheNextInit) {
    losePacket = 0;
    syncAnswered = false;
    EXPECT_EQ(ReadState(), KSX_NO_REPLY);
    EXPECT_EQ(ReadState(), KSX_NO_REPLY);  // its synchronisation first, unanswered again
    EXPECT_EQ(ReadState(), KSX_NO_REPLY);
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(ksx::Resynchronisations(), 0u);
    EXPECT_THAT(log, ElementsAre("link: no answer to synchronisation after a lost reply; session lost"));
    syncAnswered = true;
    ASSERT_EQ(KsxClose(), 0);
    ASSERT_EQ(KsxInit(), 0);
    EXPECT_EQ(ReadState(), 0);
}

TEST_F(RecoveryTest, WithoutLossNothingIsLogged) {
    for (int i = 0; i < 10; ++i) ASSERT_EQ(ReadState(), 0);
    EXPECT_THAT(log, IsEmpty());
    EXPECT_EQ(ksx::Resynchronisations(), 0u);
}

}  // namespace
