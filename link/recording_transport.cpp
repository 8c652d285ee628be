/*
 * Wraps the ports of another transport and writes every datagram they send or receive to a pcap
 * writer, while results and errors pass through unchanged. TraceIfAsked decides from an
 * environment variable whether a transport is wrapped at all. All transports wrapped there share
 * one writer for the whole process.
 */
#include "link/recording_transport.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "link/link_log.h"

namespace ksx {
namespace {

pcap::Address ToAddress(const std::array<std::uint8_t, 4>& ip, std::uint16_t port) { return {ip, port}; }

class RecordingPort final : public DatagramPort {
public:
    RecordingPort(std::unique_ptr<DatagramPort> inner, std::shared_ptr<pcap::Writer> writer)
        : inner_(std::move(inner)), writer_(std::move(writer)) {}

    bool Bind() override { return inner_->Bind(); }
    // The trace learns the local port only from this call. Datagrams passing before it has
    // succeeded are written with local port 0, so it belongs after Bind and before any traffic.
    std::optional<std::uint16_t> LocalPort() override {
        auto port = inner_->LocalPort();
        if (port) localPort_ = *port;
        return port;
    }
    std::optional<int> BufferSize(SocketBuffer which) override { return inner_->BufferSize(which); }
    bool SetBufferSize(SocketBuffer which, int bytes) override { return inner_->SetBufferSize(which, bytes); }
    bool Connect(const Endpoint& peer) override { return inner_->Connect(peer); }

    std::optional<std::size_t> SendTo(const Endpoint& to, std::span<const std::uint8_t> bytes) override {
        auto sent = inner_->SendTo(to, bytes);
        // A failed send leaves no record, and a partial one is written only up to the count
        // reported. The minimum keeps first() within the span.
        if (sent)
            writer_->Write(std::chrono::system_clock::now(), ToAddress(LocalAddressTowards(to.address), localPort_),
                           ToAddress(to.address, to.port), bytes.first(std::min(*sent, bytes.size())));
        return sent;
    }

    Received ReceiveFrom(std::span<std::uint8_t> buffer, std::chrono::microseconds timeout) override {
        Received received = inner_->ReceiveFrom(buffer, timeout);
        // Time-outs and errors are not written. The received length may exceed the buffer, so the
        // stored bytes and the full length are passed separately: 1500 bytes received into 1472
        // give 1472 bytes of data and a length of 1500.
        if (received.kind == Received::Kind::kDatagram)
            writer_->Write(std::chrono::system_clock::now(), ToAddress(received.source.address, received.source.port),
                           ToAddress(LocalAddressTowards(received.source.address), localPort_),
                           buffer.first(std::min(received.length, buffer.size())), received.length);
        return received;
    }

    int LastError() const override { return inner_->LastError(); }

private:
    // The socket is bound to any address; the trace shows the one the system sends from.
    const std::array<std::uint8_t, 4>& LocalAddressTowards(const std::array<std::uint8_t, 4>& peer) {
        // The source address is looked up once per peer and then reused for the life of the port.
        // The returned reference stays valid because inserting into a std::map does not move its
        // elements.
        auto found = localAddresses_.find(peer);
        if (found == localAddresses_.end())
            found = localAddresses_.emplace(peer, pcap::SourceAddressTowards(peer)).first;
        return found->second;
    }

    std::unique_ptr<DatagramPort> inner_;
    std::shared_ptr<pcap::Writer> writer_;
    std::uint16_t localPort_ = 0;
    std::map<std::array<std::uint8_t, 4>, std::array<std::uint8_t, 4>> localAddresses_;
};

}  // namespace

RecordingTransport::RecordingTransport(std::shared_ptr<DatagramTransport> inner, std::shared_ptr<pcap::Writer> writer)
    : inner_(std::move(inner)), writer_(std::move(writer)) {}

std::unique_ptr<DatagramPort> RecordingTransport::OpenPort() {
    auto port = inner_->OpenPort();
    // RecordingPort uses its inner port without checking for null, so a failed open must be passed
    // on unwrapped.
    if (!port) return nullptr;
    return std::make_unique<RecordingPort>(std::move(port), writer_);
}

// The first call that finds the variable set opens the writer, and that outcome holds for the
// process: a different path later has no effect, and a failed open is not tried again. The
// variable is still read on each call, so clearing it leaves later transports unwrapped.
std::shared_ptr<DatagramTransport> TraceIfAsked(std::shared_ptr<DatagramTransport> transport) {
    static std::once_flag opened;
    static std::shared_ptr<pcap::Writer> writer;
    static std::string failure;
    const char* path = std::getenv(kLinkTraceVariable);
    if (path == nullptr || *path == '\0') return transport;
    bool first = false;
    std::call_once(opened, [&] {
        first = true;
        std::string error;
        writer = pcap::Writer::Open(path, &error);
        if (!writer) failure = std::string(kLinkTraceVariable) + ": " + error + "; no trace is written";
    });
    if (!writer) {
        // Only the call that tried the open reports the failure; later ones return the plain
        // transport silently. It goes to stderr as well because a log hook may not be set yet.
        if (first) {
            std::fprintf(stderr, "%s\n", failure.c_str());
            WriteLinkLog(failure);
        }
        return transport;
    }
    return std::make_shared<RecordingTransport>(std::move(transport), writer);
}

}  // namespace ksx
