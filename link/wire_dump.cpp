/*
 * Renders a datagram as text: a summary line built from the 4-byte header, then the bytes in hex.
 * DescribePacket drives the other two functions, giving the type byte to PacketTypeName and the
 * whole datagram to HexDump, so the header bytes appear again in the dump.
 */
#include "link/wire_dump.h"

#include <cstdio>

#include "link/wire.h"

namespace wire {

std::string PacketTypeName(std::uint8_t type) {
    switch (type) {
        case PKT_REPLY: return "PKT_REPLY";
        case PKT_SYNC: return "PKT_SYNC";
        case PKT_CONNECT: return "PKT_CONNECT";
        case PKT_DISCONNECT: return "PKT_DISCONNECT";
        case PKT_RESYNC: return "PKT_RESYNC";
        case PKT_NOTIFY: return "PKT_NOTIFY";
        case PKT_ACK: return "PKT_ACK";
        case PKT_REQUEST: return "PKT_REQUEST";
        case PKT_SYNC_REPLY: return "PKT_SYNC_REPLY";
        case PKT_CONNECT_OK: return "PKT_CONNECT_OK";
        case PKT_SYNC_CONFIRM: return "PKT_SYNC_CONFIRM";
        case PKT_CONNECT_REFUSED: return "PKT_CONNECT_REFUSED";
        default: {
            char text[16];
            std::snprintf(text, sizeof text, "type 0x%02x", type);
            return text;
        }
    }
}

std::string HexDump(std::span<const std::uint8_t> bytes) {
    std::string out;
    char cell[24];
    // 17 bytes give two lines, led by 0000: and 0010:, with no newline after the last; an empty
    // span gives an empty string.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 16 == 0) {
            if (i > 0) out += '\n';
            std::snprintf(cell, sizeof cell, "%04zx:", i);
            out += cell;
        }
        std::snprintf(cell, sizeof cell, " %02x", bytes[i]);
        out += cell;
    }
    return out;
}

std::string DescribePacket(std::span<const std::uint8_t> datagram) {
    std::string out;
    // The size is checked before the header is read. Header bytes 11 01 34 12 give "PKT_REQUEST
    // flag=1 number=4660".
    if (datagram.size() >= kHeaderSize) {
        out = PacketTypeName(datagram[kOffType]) + " flag=" + std::to_string(datagram[kOffFlag]) +
              " number=" + std::to_string(Get16(datagram.data() + kOffNumber));
    } else {
        out = "short datagram";
    }
    out += " length=" + std::to_string(datagram.size()) + "\n" + HexDump(datagram);
    return out;
}

}  // namespace wire
