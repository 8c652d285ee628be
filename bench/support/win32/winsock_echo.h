// A plain echo on loopback for the Windows benchmarks' baselines: a server thread answers each
// datagram with `replySize` bytes; RoundTrip sends `requestSize` bytes and waits for the answer.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <thread>

namespace bench {

class WinsockEcho {
public:
    WinsockEcho(int requestSize, int replySize) : requestSize_(requestSize), replySize_(replySize) {
        server_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        client_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(server_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        int length = sizeof address;
        ::getsockname(server_, reinterpret_cast<sockaddr*>(&address), &length);
        ::connect(client_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        thread_ = std::thread([this] {
            char buffer[kMaxSize];
            for (;;) {
                sockaddr_in from{};
                int fromLength = sizeof from;
                const int n =
                    ::recvfrom(server_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
                if (n <= 0 || stop_) return;
                ::sendto(server_, buffer, replySize_, 0, reinterpret_cast<sockaddr*>(&from), fromLength);
            }
        });
    }
    ~WinsockEcho() {
        stop_ = true;
        ::send(client_, "x", 1, 0);
        thread_.join();
        ::closesocket(client_);
        ::closesocket(server_);
    }
    WinsockEcho(const WinsockEcho&) = delete;
    WinsockEcho& operator=(const WinsockEcho&) = delete;

    bool RoundTrip() {
        char request[kMaxSize] = {}, reply[kMaxSize];
        return ::send(client_, request, requestSize_, 0) == requestSize_ &&
               ::recv(client_, reply, sizeof reply, 0) == replySize_;
    }

private:
    static constexpr int kMaxSize = 512;
    const int requestSize_, replySize_;
    SOCKET server_, client_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace bench
