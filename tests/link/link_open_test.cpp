// Opening the link: the connection handshake on loopback against a scripted peer, and the failure
// paths of the socket set-up through an in-memory transport.
#include <gmock/gmock.h>

#include <map>

#include "link/link_log.h"
#include "link/memory_transport.h"
#include "link/socket_errors.h"
#include "link/socket_transport.h"
#include "tests/link/link_test_helpers.h"

namespace link_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace packets = test_support::packets;
using Address = std::array<std::uint8_t, 4>;

// Real sockets; reverse look-ups answered from a table, except for loopback addresses, which the
// system resolves from its hosts file. No look-up leaves this machine.
class TableNamesTransport : public ksx::SocketTransport {
public:
    std::map<Address, std::string> names;
    std::optional<std::string> HostNameOf(const Address& address) override {
        if (address[0] == 127) return SocketTransport::HostNameOf(address);
        auto it = names.find(address);
        if (it == names.end()) return std::nullopt;
        return it->second;
    }
};

class Handshake : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(KsxSetOption("NODE=", "127.0.0.1"), 0);
        ASSERT_EQ(KsxSetOption("PORT=", std::to_string(peer.port())), 0);
    }
    std::future<Bytes> Open() {
        return Async([] { return RunLink(Record(wire::LINK_OPEN)); });
    }
    // Receives datagrams until `count` of `type` arrived (others are skipped); returns them.
    std::vector<test_support::Datagram> ReceiveOfType(std::uint8_t type, int count) {
        std::vector<test_support::Datagram> out;
        while (static_cast<int>(out.size()) < count) {
            auto d = peer.Receive();
            if (!d) break;
            if (!d->bytes.empty() && d->bytes[0] == type) out.push_back(*d);
        }
        return out;
    }

    std::shared_ptr<TableNamesTransport> transport = std::make_shared<TableNamesTransport>();
    ksx::KsxContext context{transport};
    ksx::KsxContext::Scope scope{context};
    test_support::UdpPeer peer;
};

TEST_F(Handshake, ConnectIsThePacketLengthLongAndOkSetsThePacketLength) {
    ASSERT_EQ(KsxSetOption("PACKLEN=", "1200"), 0);
    auto open = Open();
    auto connect = peer.Receive();
    ASSERT_TRUE(connect);
    Bytes expected(1200, 0);
    expected[0] = wire::PKT_CONNECT;
    wire::Put16(expected.data() + 2, 1);
    wire::Put16(expected.data() + 4, peer.port());
    wire::Put16(expected.data() + 6, connect->source.port);  // the client's local port
    std::memcpy(expected.data() + 8, wire::kMagic, 8);
    EXPECT_EQ(connect->bytes, expected) << wire::DescribePacket(connect->bytes);

    peer.Send(packets::ConnectOk(4321, 1024));
    const Bytes result = open.get();
    EXPECT_EQ(Status(result), 0);
    EXPECT_EQ(CurrentLink().settings().packetLength, 1024);
    EXPECT_EQ(CurrentLink().ExpectedNumber(), 4321);
    EXPECT_EQ(CurrentLink().TransmitNumber(), 1);
    EXPECT_EQ(CurrentLink().LocalPort(), connect->source.port);

    // Later packets are cut to the new length.
    auto transmit = Async([] { return RunLink(Record(wire::LINK_TRANSMIT, Bytes(1500, 7))); });
    auto first = peer.Receive();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->bytes.size(), 1024u);
    EXPECT_EQ(Status(transmit.get()), 1500);
}

// KESTRIX is known by its address during the handshake: an answer from another port of it counts,
// and that port is where its replies come from afterwards. What is no answer (no magic, another
// type) is passed over without ending the attempt.
TEST_F(Handshake, TakesAnyPortOfTheNodesAddressAndPassesOverWhatIsNoAnswer) {
    auto open = Open();
    auto connect = peer.Receive();
    ASSERT_TRUE(connect);
    Bytes noMagic = packets::ConnectOk(9, 16);
    noMagic[15] = 'X';
    peer.Send(noMagic);
    peer.Send(packets::SyncReply(9));  // carries the magic but is no answer to a connect
    test_support::UdpPeer otherPort;
    otherPort.SendTo(connect->source, packets::ConnectOk(77, 512));
    EXPECT_EQ(Status(open.get()), 0);
    EXPECT_EQ(CurrentLink().ExpectedNumber(), 77);
    EXPECT_EQ(CurrentLink().settings().packetLength, 512);
    EXPECT_EQ(CurrentLink().ReplyPort(), otherPort.port());
    EXPECT_TRUE(peer.QuietFor(100ms)) << "the attempt was made again";
}

struct RefusalCase {
    Address holder;
    std::string text;  // empty: the system's name for 127.0.0.1
};

class Refusal : public Handshake, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, GivesTheHolderTextAndClosesTheLink) {
    transport->names[{10, 1, 2, 3}] = "bench-pc";
    auto open = Open();
    ASSERT_TRUE(peer.Receive());
    peer.Send(packets::ConnectRefused(5, GetParam().holder));
    const Bytes result = open.get();
    std::string expected = GetParam().text;
    if (expected.empty()) {
        const auto name = ksx::SocketTransport().HostNameOf({127, 0, 0, 1}).value_or("unknown");
        expected = "KESTRIX already in use by " + name + " (127.0.0.1)";
    }
    EXPECT_EQ(Status(result), 20);
    EXPECT_EQ(Text(result), expected);
    // Closed: five disconnects, then no socket.
    const auto disconnects = ReceiveOfType(wire::PKT_DISCONNECT, 5);
    ASSERT_EQ(disconnects.size(), 5u);
    EXPECT_EQ(disconnects[0].bytes, packets::Control(wire::PKT_DISCONNECT, 0, 0));
    EXPECT_FALSE(CurrentLink().IsOpen());
}

INSTANTIATE_TEST_SUITE_P(Holders, Refusal,
                         ::testing::Values(RefusalCase{{0, 0, 0, 0}, "KESTRIX access refused"},
                                           RefusalCase{{1, 1, 1, 1}, "KESTRIX already in use by Fiber Optic Interface"},
                                           RefusalCase{{1, 1, 1, 2}, "KESTRIX already in use by Parallel Interface"},
                                           RefusalCase{{1, 1, 1, 3}, "KESTRIX already in use by IrDA Interface"},
                                           RefusalCase{{1, 1, 1, 4}, "KESTRIX already in use by USB Interface"},
                                           RefusalCase{{1, 1, 1, 5}, "KESTRIX already in use by unknown (1.1.1.5)"},
                                           RefusalCase{{0, 0, 0, 1}, "KESTRIX already in use by unknown (0.0.0.1)"},
                                           RefusalCase{{10, 1, 2, 3}, "KESTRIX already in use by bench-pc (10.1.2.3)"},
                                           RefusalCase{{127, 0, 0, 1}, ""}));

TEST_F(Handshake, NoAnswerAfterTenAttemptsClosesTheLink) {
    auto open = Open();
    const auto connects = ReceiveOfType(wire::PKT_CONNECT, 10);
    EXPECT_EQ(connects.size(), 10u);
    const Bytes result = open.get();
    EXPECT_EQ(Status(result), 50);
    EXPECT_EQ(Text(result), "KESTRIX (127.0.0.1) not responding");
    EXPECT_EQ(ReceiveOfType(wire::PKT_DISCONNECT, 5).size(), 5u);
    EXPECT_TRUE(peer.QuietFor(100ms));  // no eleventh attempt
    EXPECT_FALSE(CurrentLink().IsOpen());
}

TEST_F(Handshake, SecondOpenKeepsTheSocketAndItsPorts) {
    auto open = Open();
    auto first = peer.Receive();
    ASSERT_TRUE(first);
    peer.Send(packets::ConnectOk(1));
    ASSERT_EQ(Status(open.get()), 0);
    ASSERT_EQ(KsxSetOption("PORT=", "1"), 0);  // applies to the next socket only
    open = Open();
    auto second = peer.Receive();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->source, first->source);
    EXPECT_EQ(wire::Get16(second->bytes.data() + 4), 1);  // the setting, as sent in the packet
    peer.Send(packets::ConnectOk(2));
    EXPECT_EQ(Status(open.get()), 0);
}

// ---- Failure paths through the in-memory transport ----------------------------------------------

class OpenFailures : public ::testing::Test {
protected:
    void SetUp() override {
        transport->AddHost("kestrix", kKestrix);
        ASSERT_EQ(KsxSetOption("NODE=", "kestrix"), 0);
        ASSERT_EQ(KsxSetOption("PORT=", "20000"), 0);
    }
    // Answers every PKT_CONNECT from the node it went to with the datagram `answer` gives.
    void AnswerConnects(std::function<std::optional<Bytes>(const Address&)> answer) {
        transport->SetResponder([this, answer](const ksx::MemoryTransport::Datagram& d) {
            if (d.bytes.empty() || d.bytes[0] != wire::PKT_CONNECT) return;
            if (auto reply = answer(d.peer.address)) transport->Deliver(d.peer, *reply);
        });
    }
    Bytes Open() { return RunLink(Record(wire::LINK_OPEN)); }

    static constexpr Address kKestrix{10, 0, 0, 7};
    std::shared_ptr<ksx::MemoryTransport> transport = std::make_shared<ksx::MemoryTransport>();
    ksx::KsxContext context{transport};
    ksx::KsxContext::Scope scope{context};
};

TEST_F(OpenFailures, TextsAndWhatIsLeftOpen) {
    struct Case {
        const char* name;
        ksx::MemoryTransport::Faults faults;
        std::uint16_t status;
        const char* text;
        int portsLeftOpen;
    };
    auto with = [](auto change) {
        ksx::MemoryTransport::Faults faults;
        change(faults);
        return faults;
    };
    const Case cases[] = {
        {"library", with([](auto& x) { x.startupFails = true; }), 50, "TCP/IP not ready, check configuration", 0},
        {"socket", with([](auto& x) { x.openError = ksx::WSAEMFILE; }), 20, "cannot create socket (WSAEMFILE)", 0},
        {"bind", with([](auto& x) { x.bindError = ksx::WSAENOBUFS; }), 20, "cannot bind socket (WSAENOBUFS)", 0},
        {"port", with([](auto& x) { x.localPortError = ksx::WSAENETDOWN; }), 20, "cannot identify port (NETDOWN)", 0},
        {"rcvbuf", with([](auto& x) { x.setReceiveBufferFails = true; }), 20, "cannot alloc buffer for rcvsocket", 0},
        {"sndbuf", with([](auto& x) { x.setSendBufferFails = true; }), 20, "cannot alloc buffer for sndsocket", 0},
        // Tied to KESTRIX once it has accepted.
        {"connect", with([](auto& x) { x.connectError = ksx::WSAENETDOWN; }), 20, "cannot connect socket (NETDOWN)", 0},
    };
    AnswerConnects([](const Address&) { return packets::ConnectOk(3); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ksx::KsxContext fresh{transport};
        ksx::KsxContext::Scope inner{fresh};
        ASSERT_EQ(KsxSetOption("NODE=", "kestrix"), 0);
        transport->SetFaults(c.faults);
        transport->SetInitialBufferSizes(1000, 1000);  // below the wanted size: they are set
        const Bytes result = Open();
        EXPECT_EQ(Status(result), c.status);
        EXPECT_EQ(Text(result), c.text);
        EXPECT_EQ(transport->OpenPorts(), c.portsLeftOpen);
        EXPECT_FALSE(CurrentLink().IsOpen());
    }
}

TEST_F(OpenFailures, UnknownNodeEndsTheOpenWithoutClosing) {
    ASSERT_EQ(KsxSetOption("NODE=", "nowhere"), 0);
    Bytes result = Open();
    EXPECT_EQ(Status(result), 20);
    EXPECT_EQ(Text(result), "node name (nowhere) unknown (HOST_NOT_FOUND)");
    EXPECT_EQ(transport->OpenPorts(), 0);
    EXPECT_EQ(CurrentLink().SocketLibraryUseCount(), 1);  // the library stays started
    result = Open();
    EXPECT_EQ(CurrentLink().SocketLibraryUseCount(), 2);
    EXPECT_EQ(transport->Cleanups(), 0);
}

TEST_F(OpenFailures, DottedFormIsReadWhenTheNameIsUnknown) {
    ASSERT_EQ(KsxSetOption("NODE=", "10.9.8.7"), 0);
    AnswerConnects([](const Address&) { return packets::ConnectOk(3); });
    EXPECT_EQ(Status(Open()), 0);
    EXPECT_EQ(CurrentLink().Peer(), (ksx::Endpoint{{10, 9, 8, 7}, 20000}));
}

TEST_F(OpenFailures, SocketBuffersFollowWhatTheSystemReports) {
    AnswerConnects([](const Address&) { return packets::ConnectOk(3); });
    transport->SetInitialBufferSizes(1000, 30000);
    ASSERT_EQ(Status(Open()), 0);
    using B = ksx::SocketBuffer;
    EXPECT_THAT(transport->BufferSizesSet(), ElementsAre(std::pair{B::kReceive, 18000}));
    // The receive buffer (1000) was below the packet length: the connect was cut to it.
    EXPECT_EQ(transport->Sent().front().bytes.size(), 1000u);
}

TEST_F(OpenFailures, SmallBlocksWantSixThousandBytes) {
    ASSERT_EQ(KsxSetOption("SMALLBLOCKS", ""), 0);
    AnswerConnects([](const Address&) { return packets::ConnectOk(3); });
    transport->SetInitialBufferSizes(4000, 4000);
    ASSERT_EQ(Status(Open()), 0);
    using B = ksx::SocketBuffer;
    EXPECT_THAT(transport->BufferSizesSet(), ElementsAre(std::pair{B::kReceive, 6000}, std::pair{B::kSend, 6000}));
}

class PoolMode : public OpenFailures {
protected:
    void SetUp() override {
        OpenFailures::SetUp();
        transport->AddHost("alpha", kAlpha);
        transport->AddHost("beta", kBeta);
        previousLog = ksx::SetLinkLog([this](const std::string& line) { log.push_back(line); });
    }
    void TearDown() override { ksx::SetLinkLog(previousLog); }

    static constexpr Address kAlpha{10, 0, 0, 1};
    static constexpr Address kBeta{10, 0, 0, 2};
    std::vector<std::string> log;
    ksx::LinkLogHook previousLog;
};

TEST_F(PoolMode, TriesEachNodeAndLogsEachOutcome) {
    ASSERT_EQ(KsxSetOption("POOL=", "alpha,beta"), 0);
    AnswerConnects([](const Address& to) -> std::optional<Bytes> {
        if (to == kAlpha) return packets::ConnectRefused(1, {0, 0, 0, 0});
        return packets::ConnectOk(2);
    });
    EXPECT_EQ(Status(Open()), 0);
    EXPECT_THAT(log, ElementsAre("alpha: KESTRIX access refused", "beta: connected."));
    EXPECT_EQ(CurrentLink().Peer().address, kBeta);
    EXPECT_EQ(transport->Startups(), 1);  // one socket for both nodes
    // The socket is tied only to the node that accepted: until then the system picks the source
    // address for each node's route, so a pool may span networks.
    EXPECT_THAT(transport->Connects(), ElementsAre(ksx::Endpoint{kBeta, 20000}));
}

TEST_F(PoolMode, ReturnsTheLastNodesFailure) {
    ASSERT_EQ(KsxSetOption("POOL=", "alpha,beta"), 0);
    AnswerConnects([](const Address& to) -> std::optional<Bytes> {
        if (to == kAlpha) return packets::ConnectRefused(1, {1, 1, 1, 4});
        return packets::ConnectRefused(1, {0, 0, 0, 0});
    });
    const Bytes result = Open();
    EXPECT_EQ(Status(result), 20);
    EXPECT_EQ(Text(result), "KESTRIX access refused");
    EXPECT_THAT(log, ElementsAre("alpha: KESTRIX already in use by USB Interface", "beta: KESTRIX access refused"));
    EXPECT_FALSE(CurrentLink().IsOpen());
    EXPECT_EQ(transport->Cleanups(), 1);
}

// A name that does not resolve is one more node that failed: logged, and the next one is tried.
TEST_F(PoolMode, AnUnknownNameIsLoggedAndTheNextNodeTried) {
    ASSERT_EQ(KsxSetOption("POOL=", "nowhere,alpha"), 0);
    AnswerConnects([](const Address&) { return packets::ConnectOk(2); });
    EXPECT_EQ(Status(Open()), 0);
    EXPECT_THAT(log, ElementsAre("nowhere: node name (nowhere) unknown (HOST_NOT_FOUND)", "alpha: connected."));
    EXPECT_EQ(CurrentLink().Peer().address, kAlpha);
}

TEST_F(PoolMode, WhenTheLastNodeFailsItsFailureIsReturnedAndNothingIsLeftOpen) {
    ASSERT_EQ(KsxSetOption("POOL=", "alpha,nowhere"), 0);
    AnswerConnects([](const Address&) { return packets::ConnectRefused(1, {0, 0, 0, 0}); });
    const Bytes result = Open();
    EXPECT_EQ(Status(result), 20);
    EXPECT_EQ(Text(result), "node name (nowhere) unknown (HOST_NOT_FOUND)");
    EXPECT_THAT(log,
                ElementsAre("alpha: KESTRIX access refused", "nowhere: node name (nowhere) unknown (HOST_NOT_FOUND)"));
    EXPECT_FALSE(CurrentLink().IsOpen());
    EXPECT_EQ(transport->OpenPorts(), 0);
}

TEST_F(PoolMode, WithoutPoolModeNothingIsLogged) {
    ASSERT_EQ(KsxSetOption("NODE=", "alpha"), 0);
    AnswerConnects([](const Address&) { return packets::ConnectRefused(1, {0, 0, 0, 0}); });
    EXPECT_EQ(Status(Open()), 20);
    EXPECT_THAT(log, IsEmpty());
}

TEST_F(OpenFailures, CloseShutsTheLibraryDownWhenTheCountReturnsToZero) {
    AnswerConnects([](const Address&) { return packets::ConnectOk(3); });
    ASSERT_EQ(Status(Open()), 0);
    EXPECT_EQ(CurrentLink().SocketLibraryUseCount(), 1);
    EXPECT_EQ(Status(RunLink(Record(wire::LINK_CLOSE, {0}))), 0);
    EXPECT_EQ(CurrentLink().SocketLibraryUseCount(), 0);
    EXPECT_EQ(transport->Cleanups(), 1);
    EXPECT_EQ(transport->OpenPorts(), 0);
    int disconnects = 0;
    for (const auto& d : transport->Sent()) disconnects += d.bytes == packets::Control(wire::PKT_DISCONNECT, 0, 0);
    EXPECT_EQ(disconnects, 5);
}

}  // namespace
}  // namespace link_test
