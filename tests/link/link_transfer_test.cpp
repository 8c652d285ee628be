// Synchronisation, transmit and receive on loopback against a scripted peer.
#include <gmock/gmock.h>

#include <numeric>

#include "link/memory_transport.h"
#include "tests/link/link_test_helpers.h"

namespace link_test {
namespace {

namespace packets = test_support::packets;
using test_support::Datagram;

// Fills with seed + i * 7 modulo 256. As 7 is odd, a value comes back only after 256 bytes, and
// two pieces 1020 bytes apart start 228 apart, so swapped or lost packets show up in a comparison.
Bytes Pattern(std::size_t length, std::uint8_t seed = 1) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

// The receive blocks until a message is complete or fails, so it runs on its own thread while the
// test thread plays the peer. The record has the default size, room for the largest message.
std::future<Bytes> StartReceive() {
    return Async([] { return RunLink(Record(wire::LINK_RECEIVE)); });
}

// Only looks: the result stays in the future for a later get(). A future from Async is never
// deferred, so the answer is either ready or timed out.
bool Ready(std::future<Bytes>& f, std::chrono::milliseconds wait = 50ms) {
    return f.wait_for(wait) == std::future_status::ready;
}

// ---- Synchronisation ----------------------------------------------------------------------------

class Sync : public FreshContext {
protected:
    // Opens the link but does not synchronise it, so each test drives the first PKT_SYNC itself.
    // The options must be set before the open, and the open runs on another thread because it
    // waits for AcceptConnect.
    void SetUp() override {
        ASSERT_EQ(KsxSetOption("NODE=", "127.0.0.1"), 0);
        ASSERT_EQ(KsxSetOption("PORT=", std::to_string(kestrix.port())), 0);
        auto open = Async([] { return RunLink(Record(wire::LINK_OPEN)); });
        ASSERT_TRUE(kestrix.AcceptConnect(1024, 700));
        ASSERT_EQ(Status(open.get()), 0);
    }
    std::future<Bytes> StartSync() {
        return Async([] { return RunLink(Record(wire::LINK_SYNC)); });
    }
    // Expects a PKT_SYNC with the transmit number 1.
    void ExpectSync() {
        // An ASSERT here returns from this helper only; the calling test goes on with the failure
        // recorded.
        auto sync = kestrix.peer().Receive();
        ASSERT_TRUE(sync);
        EXPECT_EQ(sync->bytes, packets::Control(wire::PKT_SYNC, 0, 1)) << wire::DescribePacket(sync->bytes);
    }
    test_support::ScriptedKestrix kestrix;
};

TEST_F(Sync, ReplySetsTheNumbersAndIsConfirmedWithTheHandshakeFlag) {
    // Must be set before the synchronisation starts; the confirm then carries the flag 1, where
    // the PKT_SYNC itself carried 0.
    ASSERT_EQ(KsxSetOption("HANDSHAKE", ""), 0);
    auto sync = StartSync();
    ExpectSync();
    kestrix.peer().Send(packets::SyncReply(50));
    auto confirm = kestrix.peer().Receive();
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->bytes, packets::Control(wire::PKT_SYNC_CONFIRM, 1, 1));
    // LINK_SYNC reports success as 1, unlike LINK_OPEN, where success is 0.
    EXPECT_EQ(Status(sync.get()), 1);
    EXPECT_EQ(CurrentLink().ExpectedNumber(), 50);
    // 50 - 100 is -50 as an int and 65486 as a packet number. The cast is needed because the
    // uncast -50 would not compare equal to the unsigned mark.
    EXPECT_EQ(CurrentLink().RepeatMark(), static_cast<std::uint16_t>(50 - 100));  // wraps
}

// One run of unusable datagrams ahead of a good reply. The cases sit on both sides of each limit:
// two short ones are borne and a third ends it, likewise for other types, while resyncs are borne
// four times and end it at the fifth.
struct SyncCase {
    const char* name;
    std::vector<Bytes> before;  // sent, one per datagram the client awaits, before the reply
    bool resyncs;               // each of `before` is a PKT_RESYNC, answered with a new PKT_SYNC
    std::uint16_t status;       // with a PKT_SYNC_REPLY sent after `before`
};
void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.name; }

Bytes Short() { return Bytes(15, 0x12); }
Bytes WrongType() { return packets::Control(wire::PKT_CONNECT_OK, 0, 9); }
// Right type and length, with only byte 8 altered, so nothing but the check of the magic can turn
// it down. It counts together with WrongType in the cases below.
Bytes NoMagic() {
    Bytes b = packets::SyncReply(9);
    b[8] = 'k';
    return b;
}

class SyncCounting : public Sync, public ::testing::WithParamInterface<SyncCase> {};

// Feeds the datagrams in order, then either sends a good reply or expects the operation to have
// given up by itself. No reply is sent in the second case, so status 0 cannot come from a refused
// reply.
TEST_P(SyncCounting, CountsWhatIsNotAReply) {
    const SyncCase& c = GetParam();
    auto sync = StartSync();
    ExpectSync();
    for (const Bytes& datagram : c.before) {
        kestrix.peer().Send(datagram);
        // Each resync draws a new PKT_SYNC with the same number 1, the fifth included. It is taken
        // off the socket here, or the quiet check at the end would see it.
        if (c.resyncs) ExpectSync();
    }
    if (c.status == 1) {
        kestrix.peer().Send(packets::SyncReply(60));
        EXPECT_EQ(Status(sync.get()), 1);
    } else {
        EXPECT_EQ(Status(sync.get()), 0);  // gave up before the reply
        EXPECT_TRUE(kestrix.peer().QuietFor(100ms)) << "nothing more is sent";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SyncCounting,
    ::testing::Values(SyncCase{"TwoShortOnesCountFour", {Short(), Short()}, false, 1},
                      SyncCase{"ThreeShortOnesEndIt", {Short(), Short(), Short()}, false, 0},
                      SyncCase{"TwoOfOtherTypes", {WrongType(), NoMagic()}, false, 1},
                      SyncCase{"ThreeOfOtherTypesEndIt", {WrongType(), NoMagic(), WrongType()}, false, 0},
                      SyncCase{"FourResyncs", std::vector<Bytes>(4, packets::Resync()), true, 1},
                      SyncCase{"FiveResyncsEndIt", std::vector<Bytes>(5, packets::Resync()), true, 0}),
    [](const auto& param) { return std::string(param.param.name); });

// One byte too many is treated more harshly than too few: a single such datagram ends the
// operation, whereas two short ones are borne.
TEST_F(Sync, SeventeenBytesEndTheSynchronisation) {
    auto sync = StartSync();
    ExpectSync();
    Bytes reply = packets::SyncReply(61);
    reply.push_back(0);
    kestrix.peer().Send(reply);
    EXPECT_EQ(Status(sync.get()), 0);
    EXPECT_TRUE(kestrix.peer().QuietFor(100ms)) << "no confirm";
}

// The two replies differ in their number, 13 from the other port and 14 from the peer, so
// ExpectedNumber tells which was taken. The intruder sends first and would win if the source were
// not compared.
TEST_F(Sync, ReplyFromAnotherPortIsIgnored) {
    auto sync = StartSync();
    ExpectSync();
    test_support::UdpPeer intruder;
    intruder.SendTo(*kestrix.peer().client(), packets::SyncReply(13));
    kestrix.peer().Send(packets::SyncReply(14));
    EXPECT_EQ(Status(sync.get()), 1);
    EXPECT_EQ(CurrentLink().ExpectedNumber(), 14);
}

// ---- Transmit -----------------------------------------------------------------------------------

TEST_F(ConnectedLink, TransmitCutsAMessageIntoNumberedRequestPackets) {
    // With a packet length of 1024 and a header of 4 bytes each packet holds 1020 bytes, so 3000
    // is cut into 1020 + 1020 + 960. The flag is 1 while more packets follow and 0 on the last
    // one.
    const Bytes message = Pattern(3000);
    auto transmit = Async([&] { return RunLink(Record(wire::LINK_TRANSMIT, message)); });
    const std::size_t pieces[] = {1020, 1020, 960};
    const std::uint8_t flags[] = {1, 1, 0};
    std::size_t offset = 0;
    for (int i = 0; i < 3; ++i) {
        auto d = kestrix.peer().Receive();
        ASSERT_TRUE(d);
        const Bytes piece(message.begin() + static_cast<long>(offset),
                          message.begin() + static_cast<long>(offset + pieces[i]));
        // Header of a request packet: type, flag, then the packet number with its low byte first.
        // Numbering starts at 1 after a synchronisation.
        Bytes expected{wire::PKT_REQUEST, flags[i], static_cast<std::uint8_t>(1 + i), 0};
        expected.insert(expected.end(), piece.begin(), piece.end());
        EXPECT_EQ(d->bytes, expected) << "packet " << i << "\n" << wire::DescribePacket(d->bytes);
        offset += pieces[i];
    }
    EXPECT_EQ(Status(transmit.get()), 3000);
    EXPECT_EQ(Status(RunLink(Record(wire::LINK_LAST_LENGTH))), 3000);
    // The number kept is the one the next packet will use: 1, 2 and 3 are spent.
    EXPECT_EQ(CurrentLink().TransmitNumber(), 4);
}

// Covers both ways a send can fail: refused outright, and taken only in part. In both the transmit
// reports 0 and the packet's number is not used up, so the next packet sent would still be number
// 3.
TEST(TransmitFailure, PacketNotSentWholeStopsTheTransmit) {
    auto transport = std::make_shared<ksx::MemoryTransport>();
    ksx::KsxContext context{transport};
    ksx::KsxContext::Scope scope{context};
    // No NODE= is set in this test, so the open looks up localhost, which the transport has to
    // know.
    transport->AddHost("localhost", {127, 0, 0, 1});
    transport->SetResponder([&](const ksx::MemoryTransport::Datagram& d) {
        // Answers from the very address the connection request went to, and grants packets of 100
        // bytes, which leaves 96 for data.
        if (d.bytes[0] == wire::PKT_CONNECT) transport->Deliver(d.peer, packets::ConnectOk(5, 100));
    });
    ASSERT_EQ(Status(RunLink(Record(wire::LINK_OPEN))), 0);
    // 300 bytes need four packets (96 + 96 + 96 + 12). Two sends succeed with numbers 1 and 2, the
    // third fails, and the fourth is not tried.
    ksx::MemoryTransport::Faults faults;
    faults.sendsBeforeFailure = 2;
    transport->SetFaults(faults);
    EXPECT_EQ(Status(RunLink(Record(wire::LINK_TRANSMIT, Pattern(300)))), 0);  // 96-byte pieces: the third fails
    EXPECT_EQ(CurrentLink().TransmitNumber(), 3);  // not advanced for the packet that failed
    EXPECT_EQ(Status(RunLink(Record(wire::LINK_LAST_LENGTH))), 0);
    // Clears the first fault before setting the second. 60 bytes make one packet of 64, of which a
    // limit of 50 lets only a part out.
    faults = {};
    faults.sendLimit = 50;
    transport->SetFaults(faults);
    EXPECT_EQ(Status(RunLink(Record(wire::LINK_TRANSMIT, Pattern(60)))), 0);
    EXPECT_EQ(CurrentLink().TransmitNumber(), 3);
}

// ---- Receive ------------------------------------------------------------------------------------

struct OrderCase {
    // The order in which the packets of a three-packet reply reach the client, strays mixed in.
    // The last entry must be the packet that completes the message, since the test checks before
    // each send that the receive is still running.
    const char* name;
    // Indexes into the reply's packets; -1 a packet from another port, -2 a packet with a stale number.
    std::vector<int> order;
    // 0 asks for no acknowledgement; 1 asks for one on each packet but the last, which gives two
    // for three packets.
    int ackEvery;
};
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class Reassembly : public ConnectedLink, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(Reassembly, CompletesExactlyOnTheLastPacket) {
    const OrderCase& c = GetParam();
    const Bytes message = Pattern(3000, 3);
    const auto replyPackets = packets::ReplyPackets(message, kPacketLength, kSyncNumber, c.ackEvery);
    ASSERT_EQ(replyPackets.size(), 3u);
    test_support::UdpPeer intruder;
    auto receive = StartReceive();
    std::size_t acks = 0;
    for (std::size_t i = 0; i < c.order.size(); ++i) {
        // Checked ahead of each send, the last one included, so a duplicate or stray that was
        // counted as progress would end the receive too early and be noticed.
        EXPECT_FALSE(Ready(receive, 20ms)) << "completed before the last packet";
        const int index = c.order[i];
        if (index == -1) {
            // Carries the number the link expects at first, so only the source port can be the
            // ground for dropping it.
            intruder.SendTo(*kestrix.peer().client(), packets::ReplyPacket(kSyncNumber, 0, Bytes(20, 0xAA)));
        } else if (index == -2) {
            // 1040 is neither one of the reply's numbers (1000 to 1002) nor the repeat mark (900),
            // so it must be dropped without any answer.
            kestrix.peer().Send(packets::ReplyPacket(kSyncNumber + 40, 0, Bytes(20, 0xBB)));
        } else {
            const Bytes& packet = replyPackets[static_cast<std::size_t>(index)];
            kestrix.peer().Send(packet);
            // An acknowledgement is awaited only the first time a packet is sent: the search
            // covers the entries before this one, and finding nothing yields its end.
            if (packet[1] == wire::kFlagMoreAck && std::find(c.order.begin(), c.order.begin() + static_cast<long>(i),
                                                             index) == c.order.begin() + static_cast<long>(i)) {
                auto ack = kestrix.peer().Receive();
                ASSERT_TRUE(ack);
                EXPECT_EQ(ack->bytes, packets::Control(wire::PKT_ACK, 0, 0));
                ++acks;
            }
        }
    }
    const Bytes result = receive.get();
    ASSERT_EQ(Status(result), 3000);
    EXPECT_EQ(Bytes(result.begin() + 2, result.begin() + 3002), message);
    // On completion the mark moves from 900 to the first number of this reply, and the expected
    // number stands one past its last packet.
    EXPECT_EQ(CurrentLink().RepeatMark(), kSyncNumber);
    EXPECT_EQ(CurrentLink().ExpectedNumber(), kSyncNumber + 3);
    EXPECT_EQ(acks, c.ackEvery == 1 ? 2u : 0u);
    EXPECT_TRUE(kestrix.peer().QuietFor(50ms));
}

// In EarlyPacketDroppedThenResent packet 1 arrives while 0 is expected. It is not kept for later,
// so it has to be sent again after packet 0.
INSTANTIATE_TEST_SUITE_P(Orderings, Reassembly,
                         ::testing::Values(OrderCase{"InOrder", {0, 1, 2}, 0},
                                           OrderCase{"EachDuplicated", {0, 0, 1, 1, 2}, 0},
                                           OrderCase{"ForeignPortFirst", {-1, 0, -1, 1, 2}, 0},
                                           OrderCase{"StaleNumbersDropped", {0, -2, 1, -2, 2}, 0},
                                           OrderCase{"EarlyPacketDroppedThenResent", {1, 0, 1, 2}, 0},
                                           OrderCase{"AcknowledgedOnDemand", {0, 1, 2}, 1}),
                         [](const auto& param) { return std::string(param.param.name); });

// Packet 2 arrives while number 1001 is expected and is dropped, not held back. The receive then
// waits out its reply time and reports 0.
TEST_F(ConnectedLink, MissingPacketMakesTheReceiveFailAfterItsWait) {
    const auto replyPackets = packets::ReplyPackets(Pattern(3000), kPacketLength, kSyncNumber);
    auto receive = StartReceive();
    kestrix.peer().Send(replyPackets[0]);
    kestrix.peer().Send(replyPackets[2]);
    EXPECT_EQ(Status(receive.get()), 0);
    // Numbers already taken stay taken.
    EXPECT_EQ(CurrentLink().ExpectedNumber(), kSyncNumber + 1);
}

struct FailCase {
    const char* name;
    // A function, so the datagrams are built in the test body and only for the case that runs.
    std::function<std::vector<Bytes>()> datagrams;
};
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class ReceiveFails : public ConnectedLink, public ::testing::WithParamInterface<FailCase> {};

TEST_P(ReceiveFails, AtOnce) {
    auto receive = StartReceive();
    for (const Bytes& d : GetParam().datagrams()) kestrix.peer().Send(d);
    EXPECT_EQ(Status(receive.get()), 0);
}

// The sizes sit just past the limits: a reply packet without data is the bare 4-byte header, and
// 1021 data bytes with that header make 1025, one more than the packet length.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiveFails,
    ::testing::Values(
        FailCase{"Notification", [] { return std::vector<Bytes>{packets::Notify()}; }},
        FailCase{"FourBytes",
                 [] { return std::vector<Bytes>{packets::ReplyPacket(ConnectedLink::kSyncNumber, 0, {})}; }},
        FailCase{
            "LongerThanThePacketLength",
            [] { return std::vector<Bytes>{packets::ReplyPacket(ConnectedLink::kSyncNumber, 0, Bytes(1021, 1))}; }},
        FailCase{"MessageOverTheLimit",
                 [] {
                     // 17 packets of 1020 bytes: 17340 > 16640.
                     auto p = packets::ReplyPackets(Bytes(17 * 1020 + 1, 5), 1024, ConnectedLink::kSyncNumber);
                     // The message fills 18 packets. Dropping the last leaves 17 full ones that
                     // all announce more, so the failure comes from the size: 16 packets hold
                     // 16320 bytes and still fit, the 17th goes over.
                     p.resize(17);
                     return p;
                 }}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(ConnectedLink, ReceivesAMessageOfTheLargestSize) {
    const Bytes message = Pattern(wire::kMaxMessage, 9);
    auto receive = StartReceive();
    kestrix.SendReply(message);
    const Bytes result = receive.get();
    ASSERT_EQ(Status(result), wire::kMaxMessage);
    // Comparing up to the end also shows that the record holds exactly the status word and the
    // largest message.
    EXPECT_EQ(Bytes(result.begin() + 2, result.end()), message);
}

TEST_F(ConnectedLink, RepeatMarkMakesTheLastRequestGoOutAgainWithTheSameNumbers) {
    // One complete exchange: the repeat mark becomes the reply's first number.
    auto transmit = Async([] { return RunLink(Record(wire::LINK_TRANSMIT, Pattern(2100))); });
    std::vector<Datagram> original;
    // 2100 bytes travel as 1020 + 1020 + 60. All three are taken off the socket so that the next
    // Receive sees the new request.
    for (int i = 0; i < 3; ++i) original.push_back(*kestrix.peer().Receive());
    ASSERT_EQ(Status(transmit.get()), 2100);
    auto receive = StartReceive();
    kestrix.SendReply(Pattern(10));
    ASSERT_EQ(Status(receive.get()), 10);
    ASSERT_EQ(CurrentLink().RepeatMark(), kSyncNumber);

    // The next request; KESTRIX repeats the start of its last reply instead of answering.
    transmit = Async([] { return RunLink(Record(wire::LINK_TRANSMIT, Pattern(30, 4))); });
    auto request = kestrix.peer().Receive();
    ASSERT_TRUE(request);
    ASSERT_EQ(Status(transmit.get()), 30);
    receive = StartReceive();
    // Number 1000 is now the repeat mark while 1001 is expected. Sent directly through the peer,
    // it leaves the script's own reply numbering alone, so SendReply below goes on with 1001.
    kestrix.peer().Send(packets::ReplyPacket(kSyncNumber, 0, Pattern(10)));
    auto resent = kestrix.peer().Receive();
    ASSERT_TRUE(resent);
    EXPECT_EQ(resent->bytes, request->bytes) << "same bytes, same packet number";
    EXPECT_FALSE(Ready(receive)) << "the repeated packet itself is dropped";
    kestrix.SendReply(Pattern(12));
    EXPECT_EQ(Status(receive.get()), 12);
    EXPECT_TRUE(kestrix.peer().QuietFor(50ms));
}

TEST_F(ConnectedLink, RepeatMarkAfterSynchronisationIsTheSyncNumberLessAHundred) {
    EXPECT_EQ(CurrentLink().RepeatMark(), kSyncNumber - 100);
    // Nothing was transmitted yet: the mark sends nothing.
    auto receive = StartReceive();
    // Carries the mark, 900, but there is no earlier request to send again. The packet is dropped
    // and the receive goes on to take the real reply, number 1000.
    kestrix.peer().Send(packets::ReplyPacket(kSyncNumber - 100, 0, Pattern(8)));
    EXPECT_TRUE(kestrix.peer().QuietFor(100ms));
    kestrix.SendReply(Pattern(8));
    EXPECT_EQ(Status(receive.get()), 8);
}

}  // namespace
}  // namespace link_test
