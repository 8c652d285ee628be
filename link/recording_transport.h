// A transport that records every datagram its ports send and receive into a pcap trace
// (platform/pcap_writer.h), then hands it on unchanged. The link makes its default transport through
// TraceIfAsked, so every program on the link writes a trace when PONTIVA_LINK_TRACE names a file.
#pragma once

#include <memory>

#include "link/datagram_port.h"
#include "platform/pcap_writer.h"

namespace ksx {

// The environment variable that names the trace file.
inline constexpr const char* kLinkTraceVariable = "PONTIVA_LINK_TRACE";

class RecordingTransport : public DatagramTransport {
public:
    // Records through `writer` what the ports of `inner` carry. Both are shared: the writer may
    // serve several transports at once.
    RecordingTransport(std::shared_ptr<DatagramTransport> inner, std::shared_ptr<pcap::Writer> writer);

    bool Startup() override { return inner_->Startup(); }
    void Cleanup() override { inner_->Cleanup(); }
    std::unique_ptr<DatagramPort> OpenPort() override;
    Resolved ResolveHost(const std::string& name) override { return inner_->ResolveHost(name); }
    std::optional<std::string> HostNameOf(const std::array<std::uint8_t, 4>& address) override {
        return inner_->HostNameOf(address);
    }
    int LastError() const override { return inner_->LastError(); }

private:
    std::shared_ptr<DatagramTransport> inner_;
    std::shared_ptr<pcap::Writer> writer_;
};

// `transport` itself, or, when PONTIVA_LINK_TRACE names a file, `transport` recording into it. The
// file is opened once per process, on the first call, and shared by every later call; a file that
// cannot be opened is reported once on stderr and to the link's log hook, and nothing is recorded.
std::shared_ptr<DatagramTransport> TraceIfAsked(std::shared_ptr<DatagramTransport> transport);

}  // namespace ksx
