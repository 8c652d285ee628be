#include "platform/pcap_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/socket_system.h"

namespace pcap {
namespace {

// Classic pcap, microsecond time stamps.
constexpr std::uint32_t kMagic = 0xa1b2c3d4;
constexpr std::uint16_t kVersionMajor = 2;
constexpr std::uint16_t kVersionMinor = 4;
constexpr std::size_t kRecordHeader = 16;
constexpr std::size_t kIpHeader = 20;
constexpr std::size_t kUdpHeader = 8;
constexpr std::uint8_t kIpVersionAndLength = 0x45;  // IPv4, five 32-bit words
constexpr std::uint8_t kTtl = 64;
constexpr std::uint8_t kProtocolUdp = 17;
// 65507 bytes, the most that keeps the IPv4 total length within its 16 bits.
constexpr std::size_t kMaxPayload = 0xFFFF - kIpHeader - kUdpHeader;

void PutLe16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void PutBe16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
void SetBe16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
    out[at] = static_cast<std::uint8_t>(v >> 8);
    out[at + 1] = static_cast<std::uint8_t>(v);
}

// The Internet checksum's running sum over big-endian 16-bit words.
std::uint32_t SumWords(const std::uint8_t* p, std::size_t n, std::uint32_t sum = 0) {
    for (std::size_t i = 0; i + 1 < n; i += 2) sum += static_cast<std::uint32_t>(p[i] << 8 | p[i + 1]);
    // An odd last byte counts as the high half of a word padded with zero: 01 02 03 sums to 0x0102
    // + 0x0300 = 0x0402.
    if (n % 2) sum += static_cast<std::uint32_t>(p[n - 1] << 8);
    return sum;
}
// Adds the carries back in until none is left, then complements. One pass may not do: 0x1FFFF
// gives 0x10000, then 1, and the result is 0xFFFE.
std::uint16_t Fold(std::uint32_t sum) {
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

}  // namespace

std::vector<std::uint8_t> FileHeader() {
    std::vector<std::uint8_t> out;
    PutLe32(out, kMagic);
    PutLe16(out, kVersionMajor);
    PutLe16(out, kVersionMinor);
    PutLe32(out, 0);  // time zone: UTC
    PutLe32(out, 0);  // accuracy of time stamps
    PutLe32(out, kSnapLength);
    PutLe32(out, kLinkTypeRaw);
    return out;
}

std::vector<std::uint8_t> MakeRecord(std::chrono::system_clock::time_point when, const Address& from, const Address& to,
                                     std::span<const std::uint8_t> bytes, std::size_t length, std::uint16_t ipId) {
    const std::size_t captured = std::min(bytes.size(), kMaxPayload);
    // A `length` of 0, or one below the captured size, falls back to the captured size. With 100
    // bytes captured of 300, the record header says 128 stored and 328 original, and the IP and
    // UDP headers carry the full lengths 328 and 308.
    const std::size_t full = std::min(std::max(length, bytes.size()), kMaxPayload);
    const bool whole = captured == full;
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();

    std::vector<std::uint8_t> out;
    out.reserve(kRecordHeader + kIpHeader + kUdpHeader + captured);
    PutLe32(out, static_cast<std::uint32_t>(micros / 1000000));
    PutLe32(out, static_cast<std::uint32_t>(micros % 1000000));
    PutLe32(out, static_cast<std::uint32_t>(kIpHeader + kUdpHeader + captured));
    PutLe32(out, static_cast<std::uint32_t>(kIpHeader + kUdpHeader + full));

    // Kept as an offset into `out`, because the record header comes first and the checksums are
    // patched in later.
    const std::size_t ip = out.size();
    out.push_back(kIpVersionAndLength);
    out.push_back(0);  // type of service
    PutBe16(out, static_cast<std::uint16_t>(kIpHeader + kUdpHeader + full));
    PutBe16(out, ipId);
    PutBe16(out, 0x4000);  // don't fragment, offset 0
    out.push_back(kTtl);
    out.push_back(kProtocolUdp);
    PutBe16(out, 0);  // header checksum, below
    out.insert(out.end(), from.ip.begin(), from.ip.end());
    out.insert(out.end(), to.ip.begin(), to.ip.end());
    // Must follow the addresses, and the checksum field must still be zero while it is summed.
    SetBe16(out, ip + 10, Fold(SumWords(out.data() + ip, kIpHeader)));

    const std::size_t udp = out.size();
    const auto udpLength = static_cast<std::uint16_t>(kUdpHeader + full);
    PutBe16(out, from.port);
    PutBe16(out, to.port);
    PutBe16(out, udpLength);
    PutBe16(out, 0);  // checksum, below
    out.insert(out.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(captured));
    // A partial capture leaves the field at 0, which in UDP over IPv4 means that no checksum was
    // made.
    if (whole) {
        // Over the pseudo-header (addresses, protocol, UDP length), the UDP header and the payload.
        std::uint32_t sum = SumWords(out.data() + ip + 12, 8);
        sum += kProtocolUdp + udpLength;
        // The sum can run on across the pieces because the eight address bytes before it are an
        // even number; only the very last byte may be unpaired.
        sum = SumWords(out.data() + udp, kUdpHeader + captured, sum);
        std::uint16_t check = Fold(sum);
        if (check == 0) check = 0xFFFF;  // 0 would mean "no checksum"
        SetBe16(out, udp + 6, check);
    }
    return out;
}

std::unique_ptr<Writer> Writer::Open(const std::string& path, std::string* error, std::uint64_t maxBytes) {
    auto file = platform::PrivateFile::Create(path, error);
    if (!file) return nullptr;
    std::unique_ptr<Writer> writer(new Writer(std::move(file), maxBytes));
    if (!writer->WriteAll(FileHeader())) {
        if (error) *error = writer->error_;
        return nullptr;
    }
    return writer;
}

Writer::~Writer() = default;

void Writer::Write(std::chrono::system_clock::time_point when, const Address& from, const Address& to,
                   std::span<const std::uint8_t> bytes, std::size_t length) {
    std::lock_guard lock(mutex_);
    if (!error_.empty()) return;
    std::vector<std::uint8_t> record = MakeRecord(when, from, to, bytes, length, ipId_);
    if (record.size() > maxBytes_ - std::min(written_, maxBytes_)) {
        ++dropped_;
        return;
    }
    ++ipId_;
    WriteAll(record);
}

std::string Writer::Error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

std::uint64_t Writer::Dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

bool Writer::WriteAll(const std::vector<std::uint8_t>& record) {
    std::string reason;
    if (!file_->Write(record, &reason)) {
        error_ = "cannot write the trace: " + reason;
        return false;
    }
    written_ += record.size();
    return true;
}

std::array<std::uint8_t, 4> SourceAddressTowards(const std::array<std::uint8_t, 4>& peer) {
    std::array<std::uint8_t, 4> source{};
    if (!platform::StartSockets()) return source;
    const platform::SocketHandle fd = platform::OpenSocket(SOCK_DGRAM);
    if (fd == platform::kNoSocket) {
        platform::StopSockets();
        return source;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);  // any port: connect only picks the route, nothing is sent
    std::memcpy(&to.sin_addr.s_addr, peer.data(), 4);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0)
        std::memcpy(source.data(), &local.sin_addr.s_addr, 4);
    platform::CloseSocket(fd);
    platform::StopSockets();
    return source;
}

}  // namespace pcap
