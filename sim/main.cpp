// kestrix-sim: a KESTRIX simulator on UDP. Runs until SIGINT or SIGTERM (Windows: Ctrl+C, Ctrl+Break or
// the console's closing).
#include <array>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/pcap_writer.h"
#include "platform/stop_request.h"
#include "sim/kestrix_sim.h"
#include "sim/program_options.h"

namespace {

std::array<std::uint8_t, 4> ToBytes(std::uint32_t address) {
    return {static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
            static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::string error;
    sim::OptionsError kind = sim::OptionsError::kUsage;
    auto options = sim::ParseProgramOptions(arguments, &error, &kind);
    if (!options) {
        if (kind == sim::OptionsError::kUsage) {
            std::cerr << platform::UsageErrorText("kestrix-sim", error);
        } else {
            // One line per mistake in the target file.
            std::istringstream lines(error);
            for (std::string line; std::getline(lines, line);) std::cerr << "kestrix-sim: " << line << "\n";
        }
        return sim::kExitUsage;
    }
    if (options->help) {
        std::cout << sim::UsageText();
        return 0;
    }
    if (options->version) {
        std::cout << platform::VersionText("kestrix-sim");
        return 0;
    }
    if (options->trace) {
        options->server.trace = [](const std::string& line) {
            std::fprintf(stderr, "kestrix-sim: %s\n", line.c_str());
        };
    }

    std::shared_ptr<pcap::Writer> capture;
    if (!options->pcapFile.empty()) {
        capture = pcap::Writer::Open(options->pcapFile, &error, sim::kPcapBytes);
        if (!capture) std::cerr << "kestrix-sim: " << error << "; no trace is written\n";
    }
    if (capture) {
        options->server.capture = [capture](bool sent, const sim::Endpoint& local, const sim::Endpoint& peer,
                                            std::span<const std::uint8_t> bytes) {
            const pcap::Address self{ToBytes(local.address), local.port};
            pcap::Address other{ToBytes(peer.address), peer.port};
            pcap::Address from = sent ? self : other;
            pcap::Address to = sent ? other : self;
            // Bound to any address: the trace shows the one the system uses towards the peer.
            if (local.address == 0) (sent ? from : to).ip = pcap::SourceAddressTowards(other.ip);
            capture->Write(std::chrono::system_clock::now(), from, to, bytes);
        };
    }

    // Before the server thread starts, so that only the wait below takes the stop signals.
    platform::PrepareStopRequest();

    // Nothing in the program reads the record; --trace still sees every entry.
    options->server.sim.record = false;
    sim::KestrixSim kestrix(std::move(options->server));
    if (!kestrix.Start(&error)) {
        std::cerr << "kestrix-sim: " << error << "\n";
        return 1;
    }
    std::printf("kestrix-sim: listening on %s:%u\n", kestrix.address().c_str(), kestrix.port());
    std::fflush(stdout);

    platform::WaitForStopRequest();
    kestrix.Stop();
    if (capture && capture->Dropped() > 0)
        std::cerr << "kestrix-sim: the trace reached " << sim::kPcapBytes << " bytes; " << capture->Dropped()
                  << " datagrams were left out\n";
    return 0;
}
