// The adapter's TCP connection against a client socket in the test's own process: bytes written
// arrive whole while the client reads slowly, and Close ends a Write that waits on a client reading
// nothing and a Read that waits on one sending nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "dap/transport.h"
#include "platform/peer_user.h"
#include "platform/socket_system.h"

namespace {

using namespace std::chrono_literals;

// Whether the system tells who owns a socket connected to one of this process on loopback (Wine
// does not: its connection table names no process), which the listener needs to take a client.
bool SystemTellsLoopbackOwners(std::string* why) {
    const platform::SocketHandle server = platform::OpenSocket(SOCK_STREAM);
    const platform::SocketHandle client = platform::OpenSocket(SOCK_STREAM);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bool told = false;
    if (::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(server, 1) == 0 &&
        ::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const platform::SocketHandle accepted = ::accept(server, nullptr, nullptr);
        sockaddr_in own{};
        length = sizeof own;
        ::getsockname(client, reinterpret_cast<sockaddr*>(&own), &length);
        told =
            platform::LoopbackPeerUser(ntohs(address.sin_port), ntohs(own.sin_port), why) == platform::PeerUser::kSame;
        platform::CloseSocket(accepted);
    }
    platform::CloseSocket(client);
    platform::CloseSocket(server);
    return told;
}

// A listener, a client connected to it (its receive window as small as the system allows, so
// the sockets between them hold little), and the adapter's side of the connection.
class Accepted : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::StartSockets());
        if (std::string why; !SystemTellsLoopbackOwners(&why))
            GTEST_SKIP() << "the system does not tell a loopback socket's owner: " << why;
        std::string error;
        listener_ = dap::Listener::Open(0, &error);
        ASSERT_TRUE(listener_) << error;
        auto accepted = std::async(std::launch::async, [this] {
            return listener_->Accept([](const std::string& why) { ADD_FAILURE() << why; });
        });
        client_ = platform::OpenSocket(SOCK_STREAM);
        ASSERT_NE(client_, platform::kNoSocket);
        platform::SetSocketOption(client_, SOL_SOCKET, SO_RCVBUF, 4096);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(listener_->Port());
        ASSERT_EQ(::connect(client_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(accepted.wait_for(60s), std::future_status::ready);
        connection_ = accepted.get();
        ASSERT_TRUE(connection_);
    }
    void TearDown() override {
        connection_.reset();
        if (client_ != platform::kNoSocket) platform::CloseSocket(client_);
        listener_.reset();
        platform::StopSockets();
    }

    std::unique_ptr<dap::Listener> listener_;
    std::unique_ptr<dap::Connection> connection_;
    platform::SocketHandle client_ = platform::kNoSocket;
};

TEST_F(Accepted, BytesWrittenArriveWholeAndInOrderWhileTheClientReadsSlowly) {
    std::string bytes(4 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4093);
    auto written = std::async(std::launch::async, [&] { return connection_->Write(bytes); });
    std::string received;
    char chunk[1500];
    while (received.size() < bytes.size()) {
        const int n = ::recv(client_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            connection_->Close();  // the writer waits no longer
            FAIL() << "the connection ended after " << received.size() << " bytes";
        }
        received.append(chunk, static_cast<std::size_t>(n));
    }
    ASSERT_EQ(written.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(written.get());
    EXPECT_TRUE(received == bytes);
}

TEST_F(Accepted, CloseEndsAWriteThatWaitsForAClientReadingNothing) {
    // Far more than the sockets between them hold: the write can only wait.
    const std::string bytes(64 << 20, 'x');
    auto written = std::async(std::launch::async, [&] { return connection_->Write(bytes); });
    EXPECT_EQ(written.wait_for(200ms), std::future_status::timeout);  // still waiting
    connection_->Close();
    ASSERT_EQ(written.wait_for(60s), std::future_status::ready);
    EXPECT_FALSE(written.get());
    EXPECT_FALSE(connection_->Write("later"));  // fails at once
}

TEST_F(Accepted, CloseEndsAReadThatWaitsForAClientSendingNothing) {
    auto read = std::async(std::launch::async, [&] {
        char buffer[64];
        return connection_->Read(buffer, sizeof buffer);
    });
    EXPECT_EQ(read.wait_for(200ms), std::future_status::timeout);  // still waiting
    connection_->Close();
    ASSERT_EQ(read.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(read.get(), dap::Connection::kEnd);
}

TEST_F(Accepted, AReadWithAWaitTimesOutAndThenReadsWhatCame) {
    char buffer[64];
    EXPECT_EQ(connection_->Read(buffer, sizeof buffer, 50ms), dap::Connection::kTimedOut);
    ASSERT_EQ(::send(client_, "hello", 5, 0), 5);
    const long n = connection_->Read(buffer, sizeof buffer, 60s);
    ASSERT_EQ(n, 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
}

}  // namespace
