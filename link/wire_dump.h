// Readable forms of packets and byte buffers, for failure messages and traces.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace wire {

// The name of a packet type ("PKT_REPLY"), or "type 0x.." for an unknown one.
std::string PacketTypeName(std::uint8_t type);
// "01 02 0a ..." with 16 bytes a line, each line led by its offset.
std::string HexDump(std::span<const std::uint8_t> bytes);
// One datagram: its type name, flag, number and length, then its hex dump.
std::string DescribePacket(std::span<const std::uint8_t> datagram);

}  // namespace wire
