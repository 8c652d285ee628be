// The pcap trace: the file's form, the made-up IPv4 and UDP headers, and the recording transport,
// which records what the link sends and receives without changing it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "link/ksx.h"
#include "link/memory_transport.h"
#include "link/recording_transport.h"
#include "link/wire.h"
#include "platform/pcap_writer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The top byte is cast to unsigned before its shift because a byte promotes to int, and 0x80 or
// more moved up by 24 bits would not fit there; the lower three bytes always fit. Indexing is
// unchecked, so the caller must know that four bytes exist at the offset.
std::uint32_t Le32(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t Be16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]); }

// The one's-complement sum of big-endian words; 0xFFFF over a region whose checksum is right.
std::uint32_t Sum(const std::uint8_t* p, std::size_t n, std::uint32_t sum = 0) {
    // A last byte without a partner counts as the high half of a word padded with zero: 11 00 01
    // 00 09 is summed as 0x1100 + 0x0100 + 0x0900. The sum parameter lets a caller carry a total
    // from one region into the next, which the UDP check needs.
    for (std::size_t i = 0; i < n; i += 2) sum += static_cast<std::uint32_t>(p[i] << 8 | (i + 1 < n ? p[i + 1] : 0));
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return sum;
}

class TraceFile {
public:
    TraceFile() {
        // mkstemp writes the chosen name over the X characters, so it gets the string's own
        // writable buffer. It also creates the file, whose descriptor is closed at once because
        // the tests reopen the file by path.
        std::string name = (std::filesystem::temp_directory_path() / "pontiva-trace-XXXXXX").string();
        const int fd = ::mkstemp(name.data());
        if (fd >= 0) ::close(fd);
        path_ = name;
    }
    ~TraceFile() { ::unlink(path_.c_str()); }
    const std::string& path() const { return path_; }
    Bytes Read() const {
        std::ifstream in(path_, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    // The records after the file header: each one's bytes (IPv4 packet) and its original length.
    std::vector<std::pair<Bytes, std::uint32_t>> Records() const {
        const Bytes file = Read();
        std::vector<std::pair<Bytes, std::uint32_t>> records;
        // Steps over the 24-byte file header, then from record to record: 16 bytes of record
        // header plus the captured length. A record that captured 33 bytes at offset 24 puts the
        // next one at 24 + 16 + 33 = 73.
        std::size_t at = 24;
        while (at + 16 <= file.size()) {
            const std::uint32_t captured = Le32(file, at + 8);
            const std::uint32_t original = Le32(file, at + 12);
            records.emplace_back(Bytes(file.begin() + at + 16, file.begin() + at + 16 + captured), original);
            at += 16 + captured;
        }
        // The walk must end exactly at the end of the file; leftover bytes too few for a record
        // header would show up here.
        EXPECT_EQ(at, file.size());
        return records;
    }

private:
    std::string path_;
};

TEST(PcapWriter, FileHeaderIsClassicPcapOfRawIp) {
    TraceFile file;
    // No reference to the returned writer is kept, so what is read next is the bare header with no
    // records.
    ASSERT_NE(pcap::Writer::Open(file.path(), nullptr), nullptr);
    const Bytes bytes = file.Read();
    ASSERT_EQ(bytes.size(), 24u);
    // Reading the magic number little-endian also fixes the byte order of the other fields. This
    // value is the pcap variant whose timestamps count microseconds.
    EXPECT_EQ(Le32(bytes, 0), 0xa1b2c3d4u);
    EXPECT_EQ(bytes[4], 2);
    EXPECT_EQ(bytes[6], 4);
    EXPECT_EQ(Le32(bytes, 16), 65535u);
    // Link type 101 means that packets begin directly with the IP header, which is why records
    // carry no Ethernet header.
    EXPECT_EQ(Le32(bytes, 20), 101u);
}

TEST(PcapWriter, RecordCarriesAddressesPortsLengthsAndRightChecksums) {
    // Odd and even payload lengths: the checksum pads the last byte.
    for (const Bytes& payload : {Bytes{0x11, 0, 1, 0, 9}, Bytes{0x01, 0, 0xE8, 0x03, 0x08, 0x74}, Bytes{}}) {
        // The microsecond count splits into 1,700,000,000 seconds and 123,456 microseconds. The 0
        // leaves the original length to follow the payload's size, and the 7 must turn up as the
        // IPv4 identification.
        const Bytes record =
            pcap::MakeRecord(std::chrono::system_clock::time_point(std::chrono::microseconds(1'700'000'000'123'456LL)),
                             {{10, 213, 1, 2}, 40000}, {{10, 213, 1, 1}, 20000}, payload, 0, 7);
        SCOPED_TRACE(payload.size());
        // 16 bytes of record header, 20 of IPv4 and 8 of UDP come before the payload, so in this
        // buffer IPv4 starts at 16, UDP at 36 and the payload at 44.
        ASSERT_EQ(record.size(), 16 + 28 + payload.size());
        EXPECT_EQ(Le32(record, 0), 1'700'000'000u);
        EXPECT_EQ(Le32(record, 4), 123'456u);
        EXPECT_EQ(Le32(record, 8), 28 + payload.size());
        EXPECT_EQ(Le32(record, 12), 28 + payload.size());
        const std::uint8_t* ip = record.data() + 16;
        // Version 4 in the high half, and a header of 5 four-byte words, so 20 bytes without
        // options, in the low half.
        EXPECT_EQ(ip[0], 0x45);
        EXPECT_EQ(Be16(record, 16 + 2), 28 + payload.size());
        EXPECT_EQ(Be16(record, 16 + 4), 7);
        EXPECT_EQ(ip[9], 17);
        EXPECT_EQ(Sum(ip, 20), 0xFFFFu) << "IPv4 header checksum";
        EXPECT_EQ(Bytes(ip + 12, ip + 16), (Bytes{10, 213, 1, 2}));
        EXPECT_EQ(Bytes(ip + 16, ip + 20), (Bytes{10, 213, 1, 1}));
        const std::uint8_t* udp = ip + 20;
        EXPECT_EQ(Be16(record, 36), 40000);
        EXPECT_EQ(Be16(record, 38), 20000);
        EXPECT_EQ(Be16(record, 40), 8 + payload.size());
        // The UDP checksum also covers a pseudo header: both addresses, protocol 17 and the UDP
        // length. For the five-byte payload 17 + 13 is added to the address sum, then the 13 bytes
        // of UDP header and data follow, the last one padded.
        std::uint32_t pseudo = Sum(ip + 12, 8);
        pseudo = Sum(udp, 8 + payload.size(), pseudo + 17 + 8 + static_cast<std::uint32_t>(payload.size()));
        EXPECT_EQ(pseudo, 0xFFFFu) << "UDP checksum";
        EXPECT_EQ(Bytes(udp + 8, udp + 8 + payload.size()), payload);
    }
}

TEST(PcapWriter, APartlyCapturedDatagramKeepsItsFullLengthAndNoChecksum) {
    const Bytes part(10, 0xAB);
    // Only 10 of 3000 payload bytes are at hand. The captured length counts what is stored, 38,
    // while the original length and the IPv4 and UDP length fields describe the whole datagram:
    // 3028, 3028 and 3008.
    const Bytes record = pcap::MakeRecord({}, {{127, 0, 0, 1}, 1}, {{127, 0, 0, 1}, 2}, part, 3000, 0);
    EXPECT_EQ(Le32(record, 8), 28u + 10);
    EXPECT_EQ(Le32(record, 12), 28u + 3000);
    EXPECT_EQ(Be16(record, 16 + 2), 28 + 3000);
    EXPECT_EQ(Be16(record, 40), 8 + 3000);
    // Zero means "no checksum" in UDP over IPv4; a real one would need the bytes that were not
    // captured.
    EXPECT_EQ(Be16(record, 42), 0);
}

TEST(PcapWriter, AFileThatCannotBeMadeIsReportedWithItsPath) {
    std::string error;
    EXPECT_EQ(pcap::Writer::Open("/nonexistent-dir/trace.pcap", &error), nullptr);
    EXPECT_NE(error.find("/nonexistent-dir/trace.pcap"), std::string::npos) << error;
}

// A flood must not fill the disk: records beyond the bound are counted and left out, and the file
// stays a whole, readable trace.
TEST(PcapWriter, RecordsBeyondTheBoundAreLeftOutAndCounted) {
    TraceFile file;
    const Bytes payload(100, 0xAB);
    const std::size_t one = pcap::MakeRecord({}, {}, {}, payload, 0, 0).size();
    std::string error;
    auto writer = pcap::Writer::Open(file.path(), &error, 24 + 2 * one + one / 2);
    ASSERT_NE(writer, nullptr) << error;
    for (int i = 0; i < 5; ++i) writer->Write({}, {{127, 0, 0, 1}, 1}, {{127, 0, 0, 1}, 2}, payload);
    EXPECT_EQ(writer->Dropped(), 3u);
    EXPECT_EQ(writer->Error(), "");
    writer.reset();
    EXPECT_EQ(file.Records().size(), 2u);
}

TEST(PcapWriter, SourceTowardsLoopbackIsLoopback) {
    EXPECT_EQ(pcap::SourceAddressTowards({127, 0, 0, 1}), (std::array<std::uint8_t, 4>{127, 0, 0, 1}));
}

// A whole connection through the recording transport: what the link sent and received is in the
// trace, in order, byte for byte, and the link saw the same as without the recorder.
TEST(RecordingTransport, RecordsEverySentAndReceivedDatagramUnchanged) {
    TraceFile file;
    std::string error;
    std::shared_ptr<pcap::Writer> writer = pcap::Writer::Open(file.path(), &error);
    ASSERT_NE(writer, nullptr) << error;
    auto memory = std::make_shared<ksx::MemoryTransport>();
    memory->AddHost("kestrix", {127, 0, 0, 1});
    const ksx::Endpoint kestrix{{127, 0, 0, 1}, 20000};
    std::vector<Bytes> received;
    memory->SetResponder([&](const ksx::MemoryTransport::Datagram& sent) {
        Bytes answer(wire::kControlSize, 0);
        std::copy(std::begin(wire::kMagic), std::end(wire::kMagic), answer.begin() + wire::kOffMagic);
        answer[2] = 0x10;
        if (sent.bytes[0] == wire::PKT_CONNECT) {
            answer[0] = wire::PKT_CONNECT_OK;
        } else if (sent.bytes[0] == wire::PKT_SYNC) {
            answer[0] = wire::PKT_SYNC_REPLY;
        } else {
            // Other packet types get no answer, so the confirm and the disconnects add nothing to
            // the received list.
            return;
        }
        // Noted before delivery, so the list holds the answers in the order in which the link gets
        // them.
        received.push_back(answer);
        memory->Deliver(kestrix, answer);
    });
    {
        // The recorder shares ownership of the writer. The inner block ends the context, and with
        // it the recorder, before the trace is read.
        ksx::KsxContext context(std::make_shared<ksx::RecordingTransport>(memory, writer));
        ksx::KsxContext::Scope scope(context);
        ASSERT_EQ(KsxSetOption("NODE=", "kestrix"), 0);
        ASSERT_EQ(KsxInit(), 0);
        KsxClose();
    }
    // Gives up the test's own reference, so that the writer is finished with the file before
    // Records reads it.
    writer.reset();

    const auto sent = memory->Sent();
    const auto records = file.Records();
    ASSERT_EQ(records.size(), sent.size() + received.size());
    std::size_t nextSent = 0, nextReceived = 0;
    for (const auto& [record, original] : records) {
        ASSERT_GE(record.size(), 28u);
        const Bytes payload(record.begin() + 28, record.end());
        const bool outgoing = Be16(record, 22) == 20000;  // destination port
        if (outgoing) {
            ASSERT_LT(nextSent, sent.size());
            // Each direction has its own index, so payloads are matched in order within their
            // direction, however the two interleave.
            EXPECT_EQ(payload, sent[nextSent++].bytes);
            EXPECT_EQ(Be16(record, 20), ksx::MemoryTransport::kLocalPort);
        } else {
            ASSERT_LT(nextReceived, received.size());
            EXPECT_EQ(payload, received[nextReceived++]);
            EXPECT_EQ(Be16(record, 20), 20000);
            EXPECT_EQ(Be16(record, 22), ksx::MemoryTransport::kLocalPort);
        }
        EXPECT_EQ(Bytes(record.begin() + 12, record.begin() + 16), (Bytes{127, 0, 0, 1}));
        EXPECT_EQ(Bytes(record.begin() + 16, record.begin() + 20), (Bytes{127, 0, 0, 1}));
    }
    // Together with the equal totals checked above, this also means that every received datagram
    // was matched.
    EXPECT_EQ(nextSent, sent.size());
    // Connect, sync, confirm, five disconnects; connect-ok and sync reply.
    EXPECT_EQ(sent.size(), 8u);
    EXPECT_EQ(received.size(), 2u);
}

}  // namespace
