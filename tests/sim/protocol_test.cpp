// The simulator's side of the wire protocol, spoken with raw datagrams over loopback: handshake,
// refusal, synchronisation, reassembly, reply cutting with ACKs, toggles, repeats, disconnect,
// stop notifications and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "link/wire.h"
#include "sim/kestrix_sim.h"
#include "tests/sim/raw_client.h"
#include "tests/support/wait_until.h"

namespace {

using namespace sim_test;
using sim::KestrixSim;

constexpr std::uint16_t kFirst = 1000;  // SimOptions::firstPacketNumber default

// Forces the manual clock whatever the caller passed, so a test moves the target on with
// AdvanceClock instead of racing real time. A failed start is recorded with ADD_FAILURE, since the
// fatal ASSERT macros need a function returning void; the caller still gets a non-null simulator
// and carries on with it.
std::unique_ptr<KestrixSim> StartSim(sim::SimOptions simOptions = {}) {
    KestrixSim::Options options;
    simOptions.manualClock = true;
    options.sim = std::move(simOptions);
    auto kestrix = std::make_unique<KestrixSim>(std::move(options));
    std::string error;
    if (!kestrix->Start(&error)) ADD_FAILURE() << error;
    return kestrix;
}

// Waits until the simulator has taken `count` datagrams.
bool WaitForIncoming(const KestrixSim& kestrix, std::size_t count) {
    // Each poll takes a fresh snapshot and counts the incoming entries alone, because the
    // simulator's own datagrams are in the same list. The count runs from the simulator's start,
    // so callers must include the handshake datagrams in `count`.
    return test_support::WaitUntil([&] {
        const auto record = kestrix.Record();
        const auto in = std::count_if(record.datagrams.begin(), record.datagrams.end(),
                                      [](const sim::DatagramEvent& e) { return e.direction == sim::Direction::kIn; });
        return static_cast<std::size_t>(in) >= count;
    });
}

class Protocol : public ::testing::Test {
protected:
    // Every test begins with default options; a test that needs others calls Restart again, which
    // throws this first pair away.
    void SetUp() override { Restart({}); }
    // The new simulator is already running when the assignment destroys the old one, so the two
    // coexist for a moment. The client is replaced too, because its packet numbers, packet length
    // and skipped list belong to the session that just ended.
    void Restart(sim::SimOptions options) {
        kestrix = StartSim(std::move(options));
        client = std::make_unique<RawClient>();
        client->SetServer(kestrix->port());
    }

    // Declared before the client, so at teardown the client goes first and the simulator outlives
    // it.
    std::unique_ptr<KestrixSim> kestrix;
    std::unique_ptr<RawClient> client;
};

TEST_F(Protocol, ConnectOkCarriesTheNegotiatedPacketLengthAndTheNextNumber) {
    struct Case {
        int simPacketLength;
        std::size_t connectLength;
        std::size_t expected;
    };
    // The answer is as long as the smaller of the two offers: 1024 against 1472 gives 1024, 1024
    // against 100 gives 100. 16 is the shortest length that still holds the magic, which ends at
    // byte 15.
    const Case cases[] = {{1024, 1472, 1024}, {1024, 100, 100}, {1024, 16, 16}, {1472, 1472, 1472}, {512, 1024, 512}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.simPacketLength) + "/" + std::to_string(c.connectLength));
        sim::SimOptions options;
        options.packetLength = c.simPacketLength;
        Restart(options);
        auto ok = client->Connect(c.connectLength);
        ASSERT_TRUE(ok);
        EXPECT_EQ(ok->type(), wire::PKT_CONNECT_OK);
        EXPECT_TRUE(ok->HasMagic());
        EXPECT_EQ(ok->bytes.size(), c.expected);
        // Each case has a fresh simulator, and the connect answer itself uses up no number: it
        // announces the one the first reply packet will carry.
        EXPECT_EQ(ok->number(), kFirst);
        EXPECT_TRUE(kestrix->Session().connected);
        EXPECT_EQ(kestrix->Session().packetLength, static_cast<int>(c.expected));
    }
}

TEST_F(Protocol, ConnectWithoutMagicIsNotAnswered) {
    Bytes connect = ConnectPacket(64);
    // The magic fills bytes 8 to 15, so this spoils its seventh character and leaves the rest of
    // the packet valid. Silence can then have no other cause than the magic.
    connect[14] = 'Y';
    client->Send(connect);
    EXPECT_TRUE(client->QuietFor(200ms));
    EXPECT_FALSE(kestrix->Session().connected);
}

TEST_F(Protocol, ASecondClientIsRefusedWithTheHoldersAddressUntilTheFirstDisconnects) {
    ASSERT_TRUE(client->Open());
    RawClient second;
    second.SetServer(kestrix->port());
    auto refused = second.Connect();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->type(), wire::PKT_CONNECT_REFUSED);
    EXPECT_TRUE(refused->HasMagic());
    // Bytes 4 to 7 of a refusal name the client that holds the simulator, here loopback. The port
    // is checked against the session below, not in the packet.
    EXPECT_EQ(Bytes(refused->bytes.begin() + 4, refused->bytes.begin() + 8), (Bytes{127, 0, 0, 1}));
    EXPECT_EQ(kestrix->Session().client.port, client->localPort());

    // The first one disconnects (five times, as a client closes); now the second gets in.
    for (int i = 0; i < 5; ++i) client->Send(ControlPacket(wire::PKT_DISCONNECT, 0, 0));
    auto ok = second.Connect();
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->type(), wire::PKT_CONNECT_OK);
    EXPECT_EQ(kestrix->Session().client.port, second.localPort());
}

TEST_F(Protocol, AClientThatSentNothingForAWhileIsTakenOverByTheNext) {
    sim::SimOptions options;
    // Short enough to wait out, yet the second client's first attempt must arrive within it to be
    // refused.
    options.abandonAfter = 300ms;
    Restart(options);
    ASSERT_TRUE(client->Open());
    RawClient second;
    second.SetServer(kestrix->port());
    auto refused = second.Connect();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->type(), wire::PKT_CONNECT_REFUSED) << "the first one was heard just now";
    // The first one goes quiet (its disconnect lost); the second one keeps trying.
    std::optional<Packet> answer;
    // Every attempt is a new connect, refused until 300 ms have passed since the first client was
    // last heard. The refused attempts must not count as a sign of life from the holder. A missing
    // answer ends the loop as well, so the assertion below fails at once instead of after the
    // whole wait.
    test_support::WaitUntil([&] {
        answer = second.Connect();
        return !answer || answer->type() == wire::PKT_CONNECT_OK;
    });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->type(), wire::PKT_CONNECT_OK);
    EXPECT_EQ(kestrix->Session().client.port, second.localPort());
}

TEST_F(Protocol, ConnectingAgainFromTheSameClientReplacesTheSession) {
    ASSERT_TRUE(client->Open());
    // The bytes are kept so that exactly the same message, id included, can be sent once more
    // after the reconnect.
    const Bytes start =
        RequestMessage(wire::CMD_COMMAND, wire::SUB_COMMAND_LINE, client->NextId(), TextParameter("do start"));
    client->SendRequest(start);
    ASSERT_TRUE(client->ReceiveReply());
    auto again = client->Connect();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->type(), wire::PKT_CONNECT_OK);
    EXPECT_EQ(again->number(), kFirst + 1) << "numbers go on; one reply packet went out";
    EXPECT_EQ(kestrix->Session().calls, 0u);
    // The replaced session's last request is forgotten: the same bytes run again.
    ASSERT_TRUE(client->Sync());
    client->SendRequest(start);
    ASSERT_TRUE(client->ReceiveReply());
    // Had the old session's last request been remembered, the second send would have been answered
    // as a repeat and the counter would still be 1.
    EXPECT_EQ(kestrix->Target().counter, 2u);
}

TEST_F(Protocol, SyncReplyNumbersTheFirstReplyPacket) {
    ASSERT_TRUE(client->Connect());
    // The simulator has to adopt the number it finds in the sync: the next request goes out as
    // packet 500 and would be out of sequence if counting started at 1.
    client->transmitNumber = 500;  // the client may sync with any transmit number
    auto reply = client->Sync();
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->HasMagic());
    EXPECT_EQ(reply->bytes.size(), 16u);
    EXPECT_EQ(reply->number(), kFirst);
    EXPECT_EQ(kestrix->Session().expectedRequestNumber, 500);
    auto state = client->Call(wire::CMD_TARGET, wire::SUB_READ_STATE);
    ASSERT_TRUE(state);
    ASSERT_EQ(state->packets.size(), 1u);
    EXPECT_EQ(state->packets[0].number(), kFirst);
    EXPECT_EQ(state->status(), 0);
    EXPECT_EQ(state->id(), client->lastId());
    EXPECT_EQ(state->message[5], wire::kRunStateStopped);
    // ReceiveReply puts each packet it did not expect into `skipped`, so an empty list shows that
    // nothing came besides the one reply.
    EXPECT_TRUE(client->skipped.empty());
}

TEST_F(Protocol, RepliesToggleAndEchoTheMessageId) {
    ASSERT_TRUE(client->Open());
    std::vector<std::uint8_t> flags;
    for (int i = 0; i < 4; ++i) {
        auto reply = client->Call(wire::CMD_TARGET, wire::SUB_READ_PC);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->id(), client->lastId());
        // Data in a reply starts at byte 5. The expected value is 0x10000 + 176 = 0x100B0.
        EXPECT_EQ(reply->U32(5), 0x00010000u + 4 * 44);
        flags.push_back(reply->flags());
    }
    // These are the flags of the message, not the flag byte of a packet. Bit 0x10 is set in the
    // first reply after a sync and flips with each further one; four calls show it going both ways
    // twice.
    EXPECT_EQ(flags, (std::vector<std::uint8_t>{0x18, 0x08, 0x18, 0x08}));
}

TEST_F(Protocol, ARequestCutIntoPacketsIsAnsweredOnlyWhenComplete) {
    // Packet length 16: 12 message bytes per packet, so "b.s \motor_c\55" takes three packets.
    struct Case {
        const char* name;
        std::vector<int> order;
    };
    const Case cases[] = {
        {"in order", {0, 1, 2}}, {"reversed", {2, 1, 0}}, {"shuffled", {1, 2, 0}}, {"with a duplicate", {0, 0, 1, 2}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart({});
        // The text has 15 characters and a terminator, which makes a message of 9 + 16 = 25 bytes,
        // cut into 12, 12 and 1.
        ASSERT_TRUE(client->Open(16));
        const Bytes message = RequestMessage(wire::CMD_COMMAND, wire::SUB_COMMAND_LINE, client->NextId(),
                                             TextParameter("b.s \\motor_c\\55"));
        const auto packets = CutRequest(message, client->transmitNumber, 16);
        ASSERT_EQ(packets.size(), 3u);
        // The packets are sent by hand and not through SendRequest, so the client's number has to
        // be moved on here.
        client->transmitNumber = static_cast<std::uint16_t>(client->transmitNumber + 3);
        // Holds back the last packet of the order. In the duplicate case packet 0 goes out twice,
        // and the second copy must not be taken for a missing piece.
        for (std::size_t i = 0; i + 1 < c.order.size(); ++i)
            client->Send(packets[static_cast<std::size_t>(c.order[i])]);
        // Without this wait the check below could pass merely because the simulator had not read
        // the pieces yet. The duplicate case waits for 3 + 3 = 6 datagrams, the others for 2 + 3 =
        // 5.
        ASSERT_TRUE(WaitForIncoming(*kestrix, c.order.size() - 1 + 3));  // connect, sync, confirm
        EXPECT_TRUE(kestrix->Record().calls.empty());
        client->Send(packets[static_cast<std::size_t>(c.order.back())]);
        auto reply = client->ReceiveReply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status(), 0);
        ASSERT_EQ(kestrix->Record().CommandLines(), (std::vector<std::string>{"b.s \\motor_c\\55"}));
        EXPECT_EQ(kestrix->Target().breakpoints.size(), 1u);
    }
}

TEST_F(Protocol, AMissingRequestPacketMakesTheSimulatorAskForTheRequestAgain) {
    ASSERT_TRUE(client->Open(16));
    ASSERT_TRUE(client->Call(wire::CMD_TARGET, wire::SUB_READ_STATE));  // reply numbered kFirst
    const Bytes message =
        RequestMessage(wire::CMD_COMMAND, wire::SUB_COMMAND_LINE, client->NextId(), TextParameter("do start"));
    // The message is 9 + 9 bytes plus one of padding, 19 in all, cut into 12 and 7. The call above
    // used number 1, so these packets are numbers 2 and 3.
    const auto packets = CutRequest(message, client->transmitNumber, 16);
    ASSERT_EQ(packets.size(), 2u);
    client->Send(packets[1]);  // the last one, without the first
    // The first packet of the last reply comes again: the client's repeat mark.
    auto ask = client->Receive();
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->type(), wire::PKT_REPLY);
    EXPECT_EQ(ask->number(), kFirst);
    // The client sends the request again under the same numbers; now it is complete.
    for (const Bytes& packet : packets) client->Send(packet);
    client->transmitNumber = static_cast<std::uint16_t>(client->transmitNumber + 2);
    auto reply = client->ReceiveReply();
    ASSERT_TRUE(reply);
    // The repeated packet was no new reply, so the real one takes the next number in line.
    EXPECT_EQ(reply->packets[0].number(), kFirst + 1);
    EXPECT_EQ(kestrix->Target().counter, 1u);
}

TEST_F(Protocol, AnIncompleteRequestIsAskedForAgainAfterAWhile) {
    sim::SimOptions options;
    options.resendRequestAfter = 100ms;
    Restart(options);
    ASSERT_TRUE(client->Open(16));
    const Bytes message =
        RequestMessage(wire::CMD_COMMAND, wire::SUB_COMMAND_LINE, client->NextId(), TextParameter("do start"));
    const auto packets = CutRequest(message, client->transmitNumber, 16);
    // The second packet is never sent, so the request stays incomplete and the timer alone can
    // trigger the question.
    client->Send(packets[0]);
    auto ask = client->Receive(test_support::kGenerousWait);
    ASSERT_TRUE(ask);
    // With no reply sent yet there is no packet to repeat, so the simulator uses a number 100
    // below the first one: 1000 - 100 = 900.
    EXPECT_EQ(ask->number(), static_cast<std::uint16_t>(kFirst - 100)) << "no reply yet: the sync's repeat mark";
    // Three times the 100 ms interval, long enough for a second question to show if the timer
    // fired again.
    EXPECT_TRUE(client->QuietFor(300ms)) << "asked once only";
}

TEST_F(Protocol, LongRepliesAreCutAndAskForAnAckEveryNthPacket) {
    sim::SimOptions options;
    options.ackEvery = 2;
    options.ackTimeout = 30s;  // the simulator waits for the ACK, however slow the test is
    Restart(options);
    ASSERT_TRUE(client->Open(16));
    const std::string value(50, 'v');
    kestrix->SetVariable("long", value);
    // Its reply takes number kFirst, which is why the long reply is checked from kFirst + 1 on.
    ASSERT_TRUE(client->Command("print v.value(long)"));
    client->SendRequest(RequestMessage(wire::CMD_MESSAGE, wire::SUB_READ_MESSAGE, client->NextId()));
    // 9 + 51 = 60 message bytes: five packets of 12; flags 1, 2, 1, 2, 0.
    std::vector<Packet> packets;
    // Packets are taken one at a time here because ReceiveReply acknowledges by itself and would
    // hide the pause after the second packet.
    for (int i = 0; i < 2; ++i) {
        auto packet = client->Receive();
        ASSERT_TRUE(packet);
        packets.push_back(*packet);
    }
    EXPECT_EQ(packets[1].flag(), wire::kFlagMoreAck);
    EXPECT_TRUE(client->QuietFor(200ms)) << "waits for the ACK";
    // Releases the next group of two. The fourth packet asks again and is acknowledged in the loop
    // below; the fifth is the last and asks for nothing.
    client->Send(ControlPacket(wire::PKT_ACK, 0, 0));
    for (int i = 0; i < 3; ++i) {
        auto packet = client->Receive();
        ASSERT_TRUE(packet);
        packets.push_back(*packet);
        if (packet->flag() == wire::kFlagMoreAck) client->Send(ControlPacket(wire::PKT_ACK, 0, 0));
    }
    std::vector<std::uint8_t> flags;
    Bytes joined;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        flags.push_back(packets[i].flag());
        EXPECT_EQ(packets[i].number(), kFirst + 1 + i);
        EXPECT_EQ(packets[i].bytes.size(), 16u);
        // Drops the 4-byte packet header, so the pieces join into the 60-byte message.
        joined.insert(joined.end(), packets[i].bytes.begin() + 4, packets[i].bytes.end());
    }
    EXPECT_EQ(flags, (std::vector<std::uint8_t>{1, 2, 1, 2, 0}));
    // Built by hand from the joined pieces to use the same readers as a reply collected by
    // ReceiveReply.
    Reply reply{joined, packets};
    EXPECT_EQ(reply.Text(9), value);
    EXPECT_EQ(reply.U32(5) & 0xFFFF, 0u);
}

TEST_F(Protocol, ARepeatedRequestGetsTheSameReplyWithoutRunningAgain) {
    ASSERT_TRUE(client->Open());
    const Bytes message =
        RequestMessage(wire::CMD_COMMAND, wire::SUB_COMMAND_LINE, client->NextId(), TextParameter("do start"));
    client->SendRequest(message);
    auto first = client->ReceiveReply();
    ASSERT_TRUE(first);
    // Sent again under new numbers, as a client does after a reply it did not take.
    client->SendRequest(message);
    auto second = client->ReceiveReply();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->message, first->message);
    // The message is the same to the byte, but it travels in a new packet with the next number, as
    // the client already expects that one.
    EXPECT_EQ(second->packets[0].number(), first->packets[0].number() + 1);
    EXPECT_EQ(kestrix->Target().counter, 1u) << "started once";
    const auto calls = kestrix->Record().calls;
    // A repeat is recorded as a call of its own and marked, although the target did not run it.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(calls[0].repeated);
    EXPECT_TRUE(calls[1].repeated);

    // Sent again under the same numbers (a duplicate, or a resend the simulator did not need): ignored.
    client->transmitNumber = static_cast<std::uint16_t>(client->transmitNumber - 1);
    client->SendRequest(message);
    EXPECT_TRUE(client->QuietFor(200ms));
    EXPECT_EQ(kestrix->Record().calls.size(), 2u);
}

TEST_F(Protocol, AfterDisconnectRequestsGetResync) {
    ASSERT_TRUE(client->Open());
    client->Send(ControlPacket(wire::PKT_DISCONNECT, 0, 0));
    // Read with Receive below, because ReceiveReply takes reply packets alone and would skip the
    // resync.
    client->SendRequest(RequestMessage(wire::CMD_TARGET, wire::SUB_READ_STATE, client->NextId()));
    auto answer = client->Receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->type(), wire::PKT_RESYNC);
    EXPECT_FALSE(kestrix->Session().connected);
    // A sync from a client that is not connected is not answered.
    client->Send(ControlPacket(wire::PKT_SYNC, 0, 1));
    EXPECT_TRUE(client->QuietFor(200ms));
}

TEST_F(Protocol, StopNotificationsGoToClientsThatAskForThem) {
    struct Case {
        const char* name;
        sim::NotifyMode mode;
        std::uint8_t handshake;
        bool sendNotify;
        bool expected;
    };
    // The handshake value travels as the flag of the sync confirmation. Under kSubscribed either
    // that flag or a notify packet is enough; kAlways needs neither, and kNever overrides the
    // request.
    const Case cases[] = {
        {"not asked", sim::NotifyMode::kSubscribed, 0, false, false},
        {"asked with the handshake flag", sim::NotifyMode::kSubscribed, 1, false, true},
        {"asked with a notify packet", sim::NotifyMode::kSubscribed, 0, true, true},
        {"always", sim::NotifyMode::kAlways, 0, false, true},
        {"never", sim::NotifyMode::kNever, 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimOptions options;
        options.notify = c.mode;
        Restart(options);
        ASSERT_TRUE(client->Open(1472, c.handshake));
        if (c.sendNotify) client->Send(ControlPacket(wire::PKT_NOTIFY, 0, 0));
        ASSERT_TRUE(client->Command("b.s \\motor_c\\55"));
        ASSERT_TRUE(client->Call(wire::CMD_TARGET, wire::SUB_RUN));
        kestrix->AdvanceClock(200);
        EXPECT_EQ(kestrix->Target().state, sim::RunState::kStopped);
        // An expected packet may take long on a slow machine and ends the wait when it arrives.
        // Absence can be shown just by waiting, so that case gets a short fixed time.
        auto notify = client->Receive(c.expected ? test_support::kGenerousWait : 200ms);
        EXPECT_EQ(notify.has_value(), c.expected);
        if (notify) {
            EXPECT_EQ(notify->type(), wire::PKT_NOTIFY);
            EXPECT_EQ(notify->flag(), 0);
            EXPECT_EQ(notify->bytes.size(), 16u);
        }
        // A halt on request is not a stop by itself.
        ASSERT_TRUE(client->Call(wire::CMD_TARGET, wire::SUB_RUN));
        ASSERT_TRUE(client->Call(wire::CMD_TARGET, wire::SUB_HALT));
        EXPECT_TRUE(client->QuietFor(100ms));
    }
}

TEST_F(Protocol, NumbersWrapAround) {
    sim::SimOptions options;
    // Two numbers short of the wrap, so a reply of four packets crosses it.
    options.firstPacketNumber = 65534;
    Restart(options);
    ASSERT_TRUE(client->Open(16));
    // Sets the message directly instead of through a command, whose reply would use up the first
    // number.
    kestrix->SetMessage({0, std::string(30, 'x')});
    auto reply = client->Call(wire::CMD_MESSAGE, wire::SUB_READ_MESSAGE);
    ASSERT_TRUE(reply);
    // 9 bytes, 30 characters and a terminator make 40, cut into 12, 12, 12 and 4. They are
    // numbered 65534, 65535, 0 and 1, and the reply completes only if the client's expected number
    // wraps along with them.
    ASSERT_EQ(reply->packets.size(), 4u);
    EXPECT_EQ(reply->packets[0].number(), 65534);
    EXPECT_EQ(reply->packets[2].number(), 0);
    EXPECT_EQ(reply->Text(9), std::string(30, 'x'));
}

TEST_F(Protocol, BadInputIsDroppedAndTheSimulatorGoesOn) {
    ASSERT_TRUE(client->Open(64));
    // As long as a real sync, with the seventh character of the magic wrong.
    const Bytes magicless = {wire::PKT_SYNC, 0, 1, 0, 0, 0, 0, 0, 'K', 'E', 'S', 'T', 'R', 'I', 'Y', 0};
    const std::vector<Bytes> garbage = {
        {},
        {0x11},
        {0x11, 0, 1},
        {0x11, 0, 5, 0},              // request packet without bytes
        {0x99, 0, 0, 0, 0, 0, 0, 0},  // unknown type
        magicless,
        Bytes(65000, 0x11),                 // huge, number 0x1111: out of range
        {0x12, 0, 0, 0},                    // a packet only KESTRIX sends
        {wire::PKT_SYNC_CONFIRM, 1, 2, 0},  // control packet too short for the magic
    };
    for (const Bytes& datagram : garbage) client->Send(datagram);
    // A complete request too short to hold a message id, and one without a text terminator.
    client->SendRequest(Bytes{0, 0, 0});
    // Put together by hand because TextParameter would add the zero. This one has a message id, so
    // it can be answered with an error status instead of being dropped.
    client->SendRequest(Bytes{0, 0, 0, 0, 0, 9, wire::CMD_COMMAND, wire::SUB_COMMAND_LINE, client->NextId(), 'a', 'b'});
    auto unterminated = client->ReceiveReply();
    ASSERT_TRUE(unterminated);
    EXPECT_EQ(unterminated->status(), sim::kStatusBadRequest);
    // A message over 16640 bytes: dropped without a reply.
    Bytes huge = RequestMessage(wire::CMD_COMMAND, wire::SUB_COMMAND_LINE, client->NextId(), Bytes(16700, 'a'));
    client->SendRequest(huge);
    auto state = client->Call(wire::CMD_TARGET, wire::SUB_READ_STATE);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->message[5], wire::kRunStateStopped);
    // Ties the answer to this call; a late reply to the huge message would carry the id before it.
    EXPECT_EQ(state->id(), client->lastId());
    EXPECT_TRUE(client->skipped.empty());
}

// A flood of the largest datagrams costs the record its byte bound, not 100,000 whole datagrams;
// the newest ones are kept and the oldest counted as discarded.
TEST(SimRecord, AFloodOfLargeDatagramsStaysWithinTheByteBound) {
    sim::SimOptions options;
    // 4 MiB is 4194304 bytes, room for 64 datagrams of 65507 bytes, so most of the 200 have to go.
    options.recordBytes = std::size_t{4} << 20;
    // Drives the core directly, without socket or thread, so every datagram is handled before the
    // next and none can be lost on the way.
    sim::SimCore core(options);
    const sim::Endpoint stranger{0x7F000001, 40000};
    constexpr int kFlood = 200;  // about 13 MB
    for (int i = 0; i < kFlood; ++i) {
        // 65507 bytes is the largest UDP payload over IPv4. Each datagram is filled with its
        // index, which tells below which ones were kept.
        Bytes datagram(65507, static_cast<std::uint8_t>(i));
        core.HandleDatagram(stranger, datagram, sim::Clock::now());
        (void)core.TakeOutgoing();
    }
    const sim::RecordSnapshot record = core.recorder().Snapshot();
    std::size_t kept = 0;
    for (const sim::DatagramEvent& event : record.datagrams) kept += event.bytes.size();
    EXPECT_LE(kept, options.recordBytes);
    EXPECT_LE(record.bytes, options.recordBytes);
    ASSERT_FALSE(record.datagrams.empty());
    EXPECT_EQ(record.datagrams.back().bytes.front(), static_cast<std::uint8_t>(kFlood - 1));
    // No entry may vanish uncounted. The sum can exceed 200, because answers of the core may be
    // recorded too.
    EXPECT_GE(record.discarded + record.datagrams.size() + record.calls.size(), static_cast<std::size_t>(kFlood));
    EXPECT_GT(record.discarded, 0u);
    // The default bound holds the same way.
    EXPECT_LE(sim::SimOptions{}.recordBytes, std::size_t{64} << 20);
}

// Without its record the simulator answers byte for byte the same (long replies cut into packets,
// a repeated request, reused packet buffers), keeps no entry, and still counts calls; a trace still
// sees every entry.
TEST(SimRecord, WithoutTheRecordTheRepliesAreTheSameAndCallsAreStillCounted) {
    // Runs one fixed dialogue against a fresh simulator and returns what the client received
    // together with the record. It uses EXPECT throughout, since ASSERT cannot be used in a lambda
    // that returns a value.
    auto session = [](bool record, std::vector<std::string>* trace) {
        KestrixSim::Options options;
        options.sim.manualClock = true;
        options.sim.record = record;
        if (trace) options.trace = [trace](const std::string& line) { trace->push_back(line); };
        auto kestrix = std::make_unique<KestrixSim>(std::move(options));
        EXPECT_TRUE(kestrix->Start());
        kestrix->SetVariable("long", std::string(50, 'v'));
        RawClient client;
        client.SetServer(kestrix->port());
        std::vector<Bytes> received;
        EXPECT_TRUE(client.Open(16));
        for (int round = 0; round < 3; ++round) {
            EXPECT_TRUE(client.Command("print v.value(long)"));
            const Bytes read = RequestMessage(wire::CMD_MESSAGE, wire::SUB_READ_MESSAGE, client.NextId());
            client.SendRequest(read);
            client.SendRequest(read);  // a repeat, under new numbers
            for (int i = 0; i < 2; ++i) {
                auto reply = client.ReceiveReply();
                EXPECT_TRUE(reply);
                if (!reply) break;
                // Whole packets are kept, headers included, so the comparison covers numbers and
                // flags as well as the text.
                for (const Packet& packet : reply->packets) received.push_back(packet.bytes);
            }
            auto state = client.Call(wire::CMD_TARGET, wire::SUB_READ_STATE);
            EXPECT_TRUE(state);
            if (state) received.push_back(state->message);
        }
        // Each round makes four calls: the command, the read, its repeat and the state, so three
        // rounds give 12. This has to succeed with the record off too, so the count cannot come
        // from the stored entries.
        EXPECT_TRUE(kestrix->WaitForCalls(12, 2s));
        return std::make_pair(received, kestrix->Record());
    };
    const auto [kept, keptRecord] = session(true, nullptr);
    std::vector<std::string> trace;
    const auto [unkept, unkeptRecord] = session(false, &trace);
    EXPECT_EQ(unkept, kept);
    // Guards against two equal but nearly empty runs. Each round yields two replies of five
    // packets and one state message, 33 entries in all.
    EXPECT_GT(kept.size(), 12u);
    EXPECT_EQ(keptRecord.calls.size(), 12u);
    // The `- 1` turns this into "at least as many": one line for each entry that the recorded run
    // kept.
    EXPECT_GT(trace.size(), keptRecord.calls.size() + keptRecord.datagrams.size() - 1);
    // A record that is off and has no trace keeps nothing at all.
    const auto [quiet, quietRecord] = session(false, nullptr);
    EXPECT_EQ(quiet, kept);
    EXPECT_TRUE(quietRecord.calls.empty());
    EXPECT_TRUE(quietRecord.datagrams.empty());
    EXPECT_EQ(quietRecord.bytes, 0u);
}

}  // namespace
