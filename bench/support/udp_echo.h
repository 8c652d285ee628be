// The raw baseline of the editor benchmarks: a UDP echo on 127.0.0.1 served by its own thread, and
// a client socket connected to it; and the median of a sample.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <thread>
#include <vector>

namespace bench {

class UdpEcho {
public:
    UdpEcho() {
        server_ = socket(AF_INET, SOCK_DGRAM, 0);
        client_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(server_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("bind");
        socklen_t length = sizeof address;
        getsockname(server_, reinterpret_cast<sockaddr*>(&address), &length);
        if (connect(client_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("connect");
        thread_ = std::thread([this] {
            unsigned char buffer[64];
            sockaddr_in from{};
            for (;;) {
                socklen_t fromLength = sizeof from;
                const ssize_t n =
                    recvfrom(server_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
                if (n <= 0 || buffer[0] == 0xFF) return;
                sendto(server_, buffer, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
            }
        });
    }
    ~UdpEcho() {
        const unsigned char stop = 0xFF;
        send(client_, &stop, 1, 0);
        thread_.join();
        close(client_);
        close(server_);
    }
    UdpEcho(const UdpEcho&) = delete;
    UdpEcho& operator=(const UdpEcho&) = delete;

    // One 16-byte datagram there and back (the size of a read-state request).
    void RoundTrip() {
        unsigned char packet[16] = {0x11};
        send(client_, packet, sizeof packet, 0);
        recv(client_, packet, sizeof packet, 0);
    }

private:
    int server_ = -1;
    int client_ = -1;
    std::thread thread_;
};

inline double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

}  // namespace bench
