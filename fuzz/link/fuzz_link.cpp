// Feeds arbitrary datagram sequences to the link: handshake, synchronisation, reply reassembly and
// the notification poll, all through an in-memory transport, so nothing leaves the process.
//
// Input: byte 0 chooses settings (bits 0-1 packet length, bit 2 HANDSHAKE, bit 3 SMALLBLOCKS, bit 4
// pool mode with a second node); then records [source][length lo][length hi][bytes], where source
// bit 0 picks the peer or a foreign port. All datagrams are queued up front; each wait of the link
// takes the next one, and an empty queue is a time-out.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "link/ksx.h"
#include "link/link.h"
#include "link/memory_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    auto transport = std::make_shared<ksx::MemoryTransport>();
    transport->AddHost("kestrix", {10, 0, 0, 1});
    transport->AddHost("spare", {10, 0, 0, 2});
    const ksx::Endpoint peer{{10, 0, 0, 1}, 20000};
    const ksx::Endpoint foreign{{10, 0, 0, 1}, 20001};

    const std::uint8_t selector = data[0];
    std::size_t i = 1;
    while (i + 3 <= size) {
        const ksx::Endpoint& from = (data[i] & 1) ? foreign : peer;
        std::size_t length = static_cast<std::size_t>(data[i + 1] | (data[i + 2] << 8));
        i += 3;
        if (length > size - i) length = size - i;
        transport->Deliver(from, std::vector<std::uint8_t>(data + i, data + i + length));
        i += length;
    }

    ksx::KsxContext context{transport};
    ksx::KsxContext::Scope scope{context};
    static const char* const kLengths[] = {"16", "64", "1024", "1472"};
    KsxSetOption("PACKLEN=", kLengths[selector & 3]);
    if (selector & 4) KsxSetOption("HANDSHAKE", "");
    if (selector & 8) KsxSetOption("SMALLBLOCKS", "");
    KsxSetOption(selector & 16 ? "POOL=" : "NODE=", selector & 16 ? "kestrix,spare" : "kestrix");
    KsxSetOption("PORT=", "20000");
    KsxSetNotificationCallback([](std::int32_t) {});

    KsxInit();
    int state = 0;
    std::uint32_t pc = 0;
    std::string text;
    std::uint16_t type = 0;
    std::int32_t line = 0;
    KsxReadState(&state);
    KsxPollNotification(0);
    KsxReadMessage(&text, &type);
    KsxReadProgramCounter(&pc);
    KsxSourceOfAddress(pc, &text, &line);
    KsxPollNotification(0);
    KsxCommand("print");
    // A raw receive and a sync straight through the link.
    std::vector<std::uint8_t> record(2 + 16640);
    const std::uint8_t receive[3] = {1, 0, 5};
    LinkRequest(receive, record);
    const std::uint8_t sync[3] = {1, 0, 6};
    LinkRequest(sync, record);
    KsxReadSelection(&text, &line);
    KsxClose();
    return 0;
}
