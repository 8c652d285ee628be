// Datagrams from other ports: the link's socket is tied to KESTRIX, so a flood from anywhere else
// never reaches it and cannot push KESTRIX's replies out of the receive buffer.
#include <mutex>

#include "link/socket_transport.h"
#include "tests/link/link_test_helpers.h"

namespace {

using namespace link_test;

// The real socket transport, with every datagram a port takes recorded by its source.
class SourceRecordingTransport : public ksx::SocketTransport {
public:
    // Wraps the port the real transport opens. A failed open is passed on as null, so the caller
    // sees the same failure as without the recorder.
    std::unique_ptr<ksx::DatagramPort> OpenPort() override {
        auto port = ksx::SocketTransport::OpenPort();
        if (!port) return nullptr;
        return std::make_unique<Port>(std::move(port), *this);
    }
    std::vector<ksx::Endpoint> Sources() const {
        std::lock_guard lock(mutex_);
        return sources_;
    }

private:
    // Forwards each call unchanged to the real port; only ReceiveFrom adds something of its own.
    class Port : public ksx::DatagramPort {
    public:
        Port(std::unique_ptr<ksx::DatagramPort> inner, SourceRecordingTransport& owner)
            : inner_(std::move(inner)), owner_(owner) {}
        bool Bind() override { return inner_->Bind(); }
        std::optional<std::uint16_t> LocalPort() override { return inner_->LocalPort(); }
        std::optional<int> BufferSize(ksx::SocketBuffer which) override { return inner_->BufferSize(which); }
        bool SetBufferSize(ksx::SocketBuffer which, int bytes) override { return inner_->SetBufferSize(which, bytes); }
        bool Connect(const ksx::Endpoint& peer) override { return inner_->Connect(peer); }
        std::optional<std::size_t> SendTo(const ksx::Endpoint& to, std::span<const std::uint8_t> bytes) override {
            return inner_->SendTo(to, bytes);
        }
        ksx::Received ReceiveFrom(std::span<std::uint8_t> buffer, std::chrono::microseconds timeout) override {
            const ksx::Received received = inner_->ReceiveFrom(buffer, timeout);
            // Only a real datagram has a source worth noting; other outcomes are passed through
            // unrecorded. The lock is the transport's, since the list is shared by all its ports.
            if (received.kind == ksx::Received::Kind::kDatagram) {
                std::lock_guard lock(owner_.mutex_);
                owner_.sources_.push_back(received.source);
            }
            return received;
        }
        int LastError() const override { return inner_->LastError(); }

    private:
        std::unique_ptr<ksx::DatagramPort> inner_;
        // A plain reference, so the transport has to outlive every port it opened; the test holds
        // it by shared_ptr to the end.
        SourceRecordingTransport& owner_;
    };

    mutable std::mutex mutex_;
    std::vector<ksx::Endpoint> sources_;
};

TEST(ForeignDatagrams, AFloodFromAnotherPortNeverReachesTheLinkAndCostsNoCall) {
    auto transport = std::make_shared<SourceRecordingTransport>();
    ksx::KsxContext context(transport);
    ksx::KsxContext::Scope scope(context);
    test_support::ScriptedKestrix kestrix;
    ASSERT_EQ(KsxSetOption("NODE=", "127.0.0.1"), 0);
    ASSERT_EQ(KsxSetOption("PORT=", std::to_string(kestrix.port())), 0);
    // KsxInit runs on another thread because it needs the answers that this thread gives next;
    // called here, it would wait for replies nobody sends.
    auto init = Async([] { return KsxInit(); });
    ASSERT_TRUE(kestrix.AcceptConnect(1024, 700));
    ASSERT_TRUE(kestrix.AnswerSync(1000));
    ASSERT_EQ(init.get(), 0);

    // Far more than the link's receive buffer holds, sent while the link is not reading, and again
    // while a call waits for its reply.
    test_support::UdpPeer intruder;
    // Read after KsxInit has succeeded, when the link has a local port to aim at.
    const ksx::Endpoint link{{127, 0, 0, 1}, CurrentLink().LocalPort()};
    const Bytes junk{0x01};
    auto flood = [&] {
        for (int i = 0; i < 2000; ++i) intruder.SendTo(link, junk);
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        flood();
        auto call = Async([] {
            int state = -1;
            // A failed call yields -1, so a reply lost in the flood shows up as a wrong state in
            // the comparison below.
            return KsxReadState(&state) == 0 ? state : -1;
        });
        // Once the request has arrived, the call is waiting for its reply, so the second flood
        // falls exactly into that wait.
        auto request = kestrix.ReceiveRequest();
        ASSERT_TRUE(request);
        flood();
        // The reply repeats the id parsed from this request and takes the next toggle flags, so it
        // belongs to the call in progress.
        kestrix.SendReply(test_support::packets::ReplyMessage(kestrix.NextToggleFlags(), 0,
                                                              test_support::packets::ParseRequest(*request)->id,
                                                              Bytes{wire::kRunStateStopped}));
        EXPECT_EQ(call.get(), wire::kRunStateStopped);
    }
    // After 12000 foreign datagrams, 2000 in each of two floods over three rounds, the recorder
    // may have seen only the scripted peer. It sits directly above the socket, so it would note a
    // foreign datagram even if the link itself ignored it.
    for (const ksx::Endpoint& source : transport->Sources()) EXPECT_EQ(source, kestrix.peer().endpoint());
}

}  // namespace
