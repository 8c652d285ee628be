// A capture file in the classic pcap format, which Wireshark and tshark open: every datagram is
// stored as a raw IPv4 packet (link type LINKTYPE_RAW) with an IPv4 and a UDP header made up from its
// addresses and ports, lengths and checksums correct, so the file reads as if taken off the wire.
//
// One writer may be shared by several threads: each Write appends one whole record under a lock.
// Standard library and POSIX only, so the simulator can use it beside the link.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/private_file.h"

namespace pcap {

// LINKTYPE_RAW: each record is an IP packet without a link-layer header.
inline constexpr std::uint32_t kLinkTypeRaw = 101;
// Records are cut here; a UDP datagram fits whole.
inline constexpr std::uint32_t kSnapLength = 65535;

// An IPv4 address (address[0] is the first byte of the dotted form) and a port in host order.
struct Address {
    std::array<std::uint8_t, 4> ip{};
    std::uint16_t port = 0;
};

class Writer {
public:
    // Makes the file at `path` as a private file (platform/private_file.h: mode 0600, never through
    // a link, never another user's file, never a FIFO) and writes the file header. Nothing and
    // *error set (the path and the reason) when the file cannot be made. Records that would take the
    // file beyond `maxBytes` are left out (the file stays whole); Dropped() counts them.
    static std::unique_ptr<Writer> Open(const std::string& path, std::string* error,
                                        std::uint64_t maxBytes = UINT64_MAX);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Appends one UDP datagram sent from `from` to `to` at `when`. `bytes` is what was captured;
    // `length` is the datagram's full length when only a part of it was read (0: bytes.size()).
    // A datagram captured in part carries no UDP checksum (it cannot be computed). Write errors are
    // ignored after the first, which is kept for Error().
    void Write(std::chrono::system_clock::time_point when, const Address& from, const Address& to,
               std::span<const std::uint8_t> bytes, std::size_t length = 0);
    // The first write error, or empty.
    std::string Error() const;
    // How many datagrams were left out because the file had reached its bound.
    std::uint64_t Dropped() const;

private:
    Writer(std::unique_ptr<platform::PrivateFile> file, std::uint64_t maxBytes)
        : file_(std::move(file)), maxBytes_(maxBytes) {}
    bool WriteAll(const std::vector<std::uint8_t>& record);

    mutable std::mutex mutex_;
    std::unique_ptr<platform::PrivateFile> file_;
    std::uint64_t maxBytes_;
    std::uint64_t written_ = 0;
    std::uint64_t dropped_ = 0;
    std::uint16_t ipId_ = 0;
    std::string error_;
};

// The record of one datagram as Writer stores it (record header, IPv4 and UDP headers, payload),
// for tests and for whoever needs the packet form.
std::vector<std::uint8_t> MakeRecord(std::chrono::system_clock::time_point when, const Address& from, const Address& to,
                                     std::span<const std::uint8_t> bytes, std::size_t length, std::uint16_t ipId);
// The 24-byte file header.
std::vector<std::uint8_t> FileHeader();

// The local address the system sends from towards `peer` (a route look-up through an unsent,
// connected UDP socket); 0.0.0.0 when there is no route.
std::array<std::uint8_t, 4> SourceAddressTowards(const std::array<std::uint8_t, 4>& peer);

}  // namespace pcap
