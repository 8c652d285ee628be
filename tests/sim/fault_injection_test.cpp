// Each fault as raw datagrams show it: what goes out, under which numbers, and what is run.
#include <gtest/gtest.h>

#include <memory>

#include "link/wire.h"
#include "sim/kestrix_sim.h"
#include "tests/sim/raw_client.h"
#include "tests/support/wait_until.h"

namespace {

using namespace sim_test;
using sim::Fault;
using sim::KestrixSim;

// The number expected on the first reply packet after a client has opened its connection; later
// packets count up from it.
constexpr std::uint16_t kFirst = 1000;

class Faults : public ::testing::Test {
protected:
    void SetUp() override { Start({}); }
    // SetUp calls this with defaults. A test that needs other settings calls it again, which
    // replaces both the simulator and the client, so numbers and toggles begin anew. The clock
    // option is overwritten whatever the caller passes.
    void Start(sim::SimOptions options, std::size_t packetLength = 1472) {
        options.manualClock = true;
        KestrixSim::Options serverOptions;
        serverOptions.sim = std::move(options);
        kestrix = std::make_unique<KestrixSim>(std::move(serverOptions));
        ASSERT_TRUE(kestrix->Start());
        client = std::make_unique<RawClient>();
        client->SetServer(kestrix->port());
        ASSERT_TRUE(client->Open(packetLength));
    }
    // Counts the simulator's datagrams of one direction; outgoing ones only if they left.
    std::size_t Datagrams(sim::Direction direction) const {
        std::size_t count = 0;
        for (const auto& event : kestrix->Record().datagrams)
            if (event.direction == direction && (direction == sim::Direction::kIn || event.handled)) ++count;
        return count;
    }
    // Sends `request`, waits until the simulator has taken it in, then receives what it sent for
    // it (it records each answer, or its drop, before the answer leaves), and whatever else comes
    // until `quiet` passes without a datagram.
    std::vector<Packet> SendAndCollect(const Bytes& request, std::chrono::milliseconds quiet) {
        // Both counts are taken before sending, so the differences below belong to this request
        // and not to earlier traffic.
        const std::size_t in = Datagrams(sim::Direction::kIn);
        const std::size_t out = Datagrams(sim::Direction::kOut);
        client->SendRequest(request);
        EXPECT_TRUE(test_support::WaitUntil([&] { return Datagrams(sim::Direction::kIn) > in; }));
        const std::size_t sent = Datagrams(sim::Direction::kOut) - out;
        std::vector<Packet> packets;
        auto take = [&](const Packet& packet) {
            // A reply moves the client's expected number on, so that the next request carries the
            // right one. The cast makes it wrap from 65535 to 0.
            if (packet.type() == wire::PKT_REPLY)
                client->expectedNumber = static_cast<std::uint16_t>(packet.number() + 1);
            packets.push_back(packet);
        };
        for (std::size_t i = 0; i < sent; ++i) {
            auto packet = client->Receive(test_support::kGenerousWait);
            // A missing packet ends the loop without a failure here; the caller's check on the
            // number of packets reports it.
            if (!packet) break;
            take(*packet);
        }
        while (auto packet = client->Receive(quiet)) take(*packet);
        return packets;
    }
    // One read-state request and what came for it.
    std::vector<Packet> ReadStateAndCollect(std::chrono::milliseconds quiet = 300ms) {
        // A new id is taken for each call, and lastId() returns it afterwards for comparison with
        // the replies.
        return SendAndCollect(RequestMessage(wire::CMD_TARGET, wire::SUB_READ_STATE, client->NextId()), quiet);
    }

    // Declared before the client, so at the end of a test the client is destroyed first, while the
    // simulator still exists.
    std::unique_ptr<KestrixSim> kestrix;
    std::unique_ptr<RawClient> client;
};

// Three busy replies and the real one make four packets, numbered 1000 to 1003 and all carrying
// the request's id. In the byte offsets the first 4 skips the packet header; behind it, byte 3 of
// the message is the status and byte 4 the id.
TEST_F(Faults, BusyRepliesComeFirstUnderConsecutiveNumbers) {
    kestrix->AddFault(Fault::Busy(3).ForCalls(1));
    const auto packets = ReadStateAndCollect();
    ASSERT_EQ(packets.size(), 4u);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].number(), kFirst + i);
        EXPECT_EQ(packets[i].bytes[4 + 4], client->lastId());
        EXPECT_EQ(packets[i].bytes[4 + 3], i < 3 ? wire::kStatusBusy : 0) << i;
    }
    EXPECT_EQ(ReadStateAndCollect().size(), 1u) << "calls=1: the next call is answered at once";
}

TEST_F(Faults, WrongIdReplyComesBeforeTheRealOne) {
    kestrix->AddFault(Fault::WrongId().ForCalls(1));
    const auto packets = ReadStateAndCollect();
    ASSERT_EQ(packets.size(), 2u);
    // The false reply carries the id before the request's own; the cast lets id 0 wrap to 255.
    EXPECT_EQ(packets[0].bytes[4 + 4], static_cast<std::uint8_t>(client->lastId() - 1));
    EXPECT_EQ(packets[1].bytes[4 + 4], client->lastId());
    EXPECT_EQ(packets[1].number(), packets[0].number() + 1);
}

// Bit 0x10 of the flags is the toggle, and 0x08 is set in each reply here. The sequence is 0x18
// for the first call, 0x18 again for the stale reply, 0x08 for the real one and 0x18 for the next
// call.
TEST_F(Faults, StaleToggleIsRepairedByTheResentRequest) {
    ASSERT_TRUE(client->Call(wire::CMD_TARGET, wire::SUB_READ_STATE));  // toggle 0x10 now
    kestrix->AddFault(Fault::StaleToggle().ForCalls(1));
    const Bytes start =
        RequestMessage(wire::CMD_COMMAND, wire::SUB_COMMAND_LINE, client->NextId(), TextParameter("do start"));
    client->SendRequest(start);
    auto stale = client->ReceiveReply();
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->flags(), 0x18) << "the previous reply's toggle again";
    client->SendRequest(start);  // what the client does: the same request under new numbers
    auto real = client->ReceiveReply();
    ASSERT_TRUE(real);
    EXPECT_EQ(real->flags(), 0x08);
    // The resent request has the same id and content, so the simulator must answer it without
    // executing the command a second time; otherwise the counter would be 2.
    EXPECT_EQ(kestrix->Target().counter, 1u) << "run once";
    auto next = client->Call(wire::CMD_TARGET, wire::SUB_READ_STATE);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->flags(), 0x18) << "and the toggle alternates on from there";
}

TEST_F(Faults, AStaleToggleTheClientTookDoesNotRepeatItself) {
    // A client whose last toggle is unknown takes the stale reply; the toggles must alternate from it.
    kestrix->AddFault(Fault::StaleToggle().ForCalls(1));
    // A first reply normally has the toggle set. The stale one comes without it, and the next
    // reply must differ from what the client saw, not from what it should have seen.
    auto taken = client->Call(wire::CMD_TARGET, wire::SUB_READ_STATE);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->flags(), 0x08);
    auto next = client->Call(wire::CMD_TARGET, wire::SUB_READ_STATE);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->flags(), 0x18);
}

TEST_F(Faults, DropKeepsTheNumberOfTheLostPacket) {
    // The second packet sent is lost. The calls use 1000, 1001 and 1002, and the client sees 1000,
    // nothing, then 1002: a lost packet still uses up its number, which is how a client can notice
    // the gap.
    kestrix->AddFault(Fault::Drop(2));
    EXPECT_EQ(ReadStateAndCollect().size(), 1u);
    EXPECT_EQ(ReadStateAndCollect().size(), 0u);
    const auto third = ReadStateAndCollect();
    ASSERT_EQ(third.size(), 1u);
    EXPECT_EQ(third[0].number(), kFirst + 2);
    const auto record = kestrix->Record();
    int dropped = 0;
    // A dropped packet stays in the record as outgoing but not handled.
    for (const auto& event : record.datagrams)
        if (event.direction == sim::Direction::kOut && !event.handled) ++dropped;
    EXPECT_EQ(dropped, 1);
}

TEST_F(Faults, LossIsTheSameForTheSameSeed) {
    // Each run restarts the simulator, so both begin at the same point of the random sequence. A
    // lost reply is written as '-' and a received one as 'x'.
    auto pattern = [this](std::uint32_t seed) {
        Start({});
        kestrix->AddFault(Fault::Loss(0.5, seed));
        std::string seen;
        for (int i = 0; i < 12; ++i) seen += ReadStateAndCollect(100ms).empty() ? '-' : 'x';
        return seen;
    };
    const std::string first = pattern(42);
    EXPECT_EQ(first, pattern(42));
    // Both marks must occur, or two runs that lose nothing, or everything, would also count as
    // equal.
    EXPECT_NE(first.find('-'), std::string::npos);
    EXPECT_NE(first.find('x'), std::string::npos);
}

TEST_F(Faults, DuplicateAndReorderWorkOnThePacketsOfAReply) {
    // With 16-byte packets and a 4-byte header, 12 bytes of message fit into each, so the 30-byte
    // reply goes out as 12 + 12 + 6.
    Start({}, 16);
    kestrix->SetMessage({0, std::string(20, 'm')});  // 30 bytes: three packets
    kestrix->AddFault(Fault::Reorder().ForCalls(1));
    auto numbersOf = [](const std::vector<Packet>& packets) {
        std::vector<std::uint16_t> numbers;
        for (const Packet& packet : packets) numbers.push_back(packet.number());
        return numbers;
    };
    auto numbers =
        numbersOf(SendAndCollect(RequestMessage(wire::CMD_MESSAGE, wire::SUB_READ_MESSAGE, client->NextId()), 300ms));
    EXPECT_EQ(numbers, (std::vector<std::uint16_t>{kFirst + 2, kFirst + 1, kFirst}));

    // The second packet of the reply goes out twice under the same number, 1004, and the third
    // still gets 1005: a repeat uses up no number.
    kestrix->AddFault(Fault::Duplicate(2).ForCalls(1));
    numbers =
        numbersOf(SendAndCollect(RequestMessage(wire::CMD_MESSAGE, wire::SUB_READ_MESSAGE, client->NextId()), 300ms));
    EXPECT_EQ(numbers, (std::vector<std::uint16_t>{kFirst + 3, kFirst + 4, kFirst + 4, kFirst + 5}));
}

TEST_F(Faults, DelayHoldsTheReplyBack) {
    // The checks leave wide room around the delay: nothing within 200 ms, but the reply within 10
    // s.
    kestrix->AddFault(Fault::Delay(3000).ForCalls(1));
    client->SendRequest(RequestMessage(wire::CMD_TARGET, wire::SUB_READ_STATE, client->NextId()));
    EXPECT_TRUE(client->QuietFor(200ms));
    auto reply = client->ReceiveReply(10s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->id(), client->lastId());
    // calls=1: the next one is not held back.
    ASSERT_TRUE(client->Call(wire::CMD_TARGET, wire::SUB_READ_STATE));
}

TEST_F(Faults, SilenceAfterNCallsAndOffAgain) {
    // Two calls are answered and the third is ignored altogether: it gets no reply and does not
    // appear among the recorded calls.
    kestrix->AddFault(Fault::SilentAfter(2));
    EXPECT_EQ(ReadStateAndCollect(100ms).size(), 1u);
    EXPECT_EQ(ReadStateAndCollect(100ms).size(), 1u);
    EXPECT_EQ(ReadStateAndCollect(200ms).size(), 0u);
    EXPECT_EQ(kestrix->Record().calls.size(), 2u) << "silence takes nothing in";
    kestrix->SetSilent(false);
    // The request it ignored left a gap in the numbers: it asks for the next request once (the
    // client's repeat mark), then passes over the gap when the same request comes again.
    const Bytes state = RequestMessage(wire::CMD_TARGET, wire::SUB_READ_STATE, client->NextId());
    client->SendRequest(state);
    auto ask = client->Receive();
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->number(), kFirst + 1) << "the first packet of the last reply";
    // Steps the counter back by one, so the request goes out again under the number it just used;
    // the cast covers the step from 0 to 65535.
    client->transmitNumber = static_cast<std::uint16_t>(client->transmitNumber - 1);
    client->SendRequest(state);
    auto reply = client->ReceiveReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->id(), client->lastId());
}

TEST_F(Faults, RestartForgetsTheClientAndMovesTheNumbers) {
    // The restart follows the first answered call. The next request then meets a simulator that
    // knows no client, and the only packet that comes back is the resync.
    kestrix->AddFault(Fault::RestartAfter(1));
    ASSERT_TRUE(client->Call(wire::CMD_TARGET, wire::SUB_READ_STATE));
    EXPECT_FALSE(kestrix->Session().connected);
    const auto resync = ReadStateAndCollect(200ms);
    ASSERT_EQ(resync.size(), 1u);
    EXPECT_EQ(resync[0].type(), wire::PKT_RESYNC);
    auto again = client->Connect();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->type(), wire::PKT_CONNECT_OK);
    // 1001 is what would have followed the first reply, so any other number shows that the
    // numbering did not simply go on.
    EXPECT_NE(again->number(), kFirst + 1);
}

TEST_F(Faults, RefusalNamesTheGivenHolder) {
    struct Case {
        std::array<std::uint8_t, 4> holder;
    };
    for (const Case c : {Case{{0, 0, 0, 0}}, Case{{1, 1, 1, 4}}, Case{{10, 1, 2, 3}}}) {
        kestrix->AddFault(Fault::Refuse(c.holder).ForCalls(1));
        // Each refusal goes to a client of its own, so the fixture's client stays connected. The
        // holder's four bytes stand directly behind the packet header.
        RawClient other;
        other.SetServer(kestrix->port());
        auto refused = other.Connect();
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->type(), wire::PKT_CONNECT_REFUSED);
        EXPECT_EQ(Bytes(refused->bytes.begin() + 4, refused->bytes.begin() + 8),
                  Bytes(c.holder.begin(), c.holder.end()));
    }
    // calls=1 each: the next connect from the connected client is accepted again.
    auto ok = client->Connect();
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->type(), wire::PKT_CONNECT_OK);
}

TEST_F(Faults, SpecStringsWorkThroughTheSimulatorToo) {
    std::string error;
    // A fault without its count is refused with a reason, and no fault is added.
    EXPECT_FALSE(kestrix->AddFault("busy", &error));
    EXPECT_FALSE(error.empty());
    // One busy reply and the real one give two packets for each of the next two calls; the third
    // is answered with one.
    ASSERT_TRUE(kestrix->AddFault("busy=1,calls=2", &error)) << error;
    EXPECT_EQ(ReadStateAndCollect().size(), 2u);
    EXPECT_EQ(ReadStateAndCollect().size(), 2u);
    EXPECT_EQ(ReadStateAndCollect().size(), 1u);
    // Without a calls limit this fault would go on affecting later calls, so the single packet
    // below shows that ClearFaults removed it.
    ASSERT_TRUE(kestrix->AddFault("busy=1"));
    kestrix->ClearFaults();
    EXPECT_EQ(ReadStateAndCollect().size(), 1u);
}

}  // namespace
