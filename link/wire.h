// Wire constants of the KESTRIX remote-call protocol: packet layout, packet types, the magic,
// the link operation codes and the request/reply message layout. Shared by the client (link/)
// and the simulator (sim/); nothing here does I/O.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wire {

// ---- Packets -------------------------------------------------------------------------------
// Every datagram starts with a 4-byte header.
inline constexpr std::size_t kOffType = 0;    // packet type (PKT_*)
inline constexpr std::size_t kOffFlag = 1;    // flag byte
inline constexpr std::size_t kOffNumber = 2;  // 16-bit packet number, little-endian
inline constexpr std::size_t kHeaderSize = 4;
// Control packets are 16 bytes and carry the magic at bytes 8..15.
inline constexpr std::size_t kOffMagic = 8;
inline constexpr std::size_t kControlSize = 16;
inline constexpr std::uint8_t kMagic[8] = {'K', 'E', 'S', 'T', 'R', 'I', 'X', 0};
// PKT_CONNECT: bytes 4-5 the port setting, 6-7 the local port.
inline constexpr std::size_t kOffConnectPeerPort = 4;
inline constexpr std::size_t kOffConnectLocalPort = 6;
// PKT_CONNECT_REFUSED: bytes 4-7 name the holder.
inline constexpr std::size_t kOffRefusedHolder = 4;

inline constexpr std::uint8_t PKT_REPLY = 0x01;
inline constexpr std::uint8_t PKT_SYNC = 0x02;
inline constexpr std::uint8_t PKT_CONNECT = 0x03;
inline constexpr std::uint8_t PKT_DISCONNECT = 0x04;
inline constexpr std::uint8_t PKT_RESYNC = 0x05;
inline constexpr std::uint8_t PKT_NOTIFY = 0x06;
inline constexpr std::uint8_t PKT_ACK = 0x07;
inline constexpr std::uint8_t PKT_REQUEST = 0x11;
inline constexpr std::uint8_t PKT_SYNC_REPLY = 0x12;
inline constexpr std::uint8_t PKT_CONNECT_OK = 0x13;
inline constexpr std::uint8_t PKT_SYNC_CONFIRM = 0x22;
inline constexpr std::uint8_t PKT_CONNECT_REFUSED = 0x23;

// Flag byte of PKT_REPLY / PKT_REQUEST.
inline constexpr std::uint8_t kFlagLast = 0;
inline constexpr std::uint8_t kFlagMore = 1;
inline constexpr std::uint8_t kFlagMoreAck = 2;  // PKT_REPLY only: more follows, acknowledge

// Limits.
inline constexpr std::size_t kMaxMessage = 16640;
inline constexpr std::size_t kMaxMessageSmallBlocks = 4352;
inline constexpr int kMinPacketLength = 16;
inline constexpr int kMaxPacketLength = 1472;
inline constexpr std::uint16_t kDefaultPort = 20000;

// Connection handshake and synchronisation.
inline constexpr std::uint16_t kConnectNumber = 1;         // PKT_CONNECT bytes 2-3; transmit number after it
inline constexpr std::uint16_t kRepeatMarkDistance = 100;  // repeat mark = sync reply number - 100
inline constexpr int kConnectAttempts = 10;                // PKT_CONNECT sent at most this often per open
inline constexpr int kDisconnectCount = 5;                 // PKT_DISCONNECT sent this often on close
inline constexpr int kHandshakeWaitMs = 500;               // wait per connect attempt and per sync datagram
inline constexpr int kReplyWaitMs = 5000;                  // wait per reply packet
// PKT_CONNECT_REFUSED holder bytes that are codes, not an address: 0.0.0.0 refused, 1.1.1.n in use by
// a local interface (n = 1..4).
inline constexpr std::uint8_t kHolderInterface = 1;

// Link description record (LINK_DESCRIBE data).
inline constexpr std::size_t kDescribeSize = 68;
inline constexpr std::size_t kDescribeOffName = 3;         // "PC-WINSOCK", zero-terminated
inline constexpr std::size_t kDescribeOffMaxMessage = 64;  // 16-bit little-endian
inline constexpr std::size_t kDescribeOffLast = 67;        // always 100

// Link statuses (result record status word) with a text after them.
inline constexpr std::uint16_t kLinkStatusFailed = 20;
inline constexpr std::uint16_t kLinkStatusSyntax = 32;
inline constexpr std::uint16_t kLinkStatusNotReady = 50;
// Result record of LINK_RECEIVE: status word, then up to kMaxMessage message bytes.
inline constexpr std::size_t kReceiveRecordSize = 2 + kMaxMessage;

// ---- Link operation codes (byte 2 of a link request record) ----------------------------------
inline constexpr std::uint8_t LINK_OPEN = 0;
inline constexpr std::uint8_t LINK_CLOSE = 1;
inline constexpr std::uint8_t LINK_CONFIG = 2;
inline constexpr std::uint8_t LINK_DESCRIBE = 3;
inline constexpr std::uint8_t LINK_TRANSMIT = 4;
inline constexpr std::uint8_t LINK_RECEIVE = 5;
inline constexpr std::uint8_t LINK_SYNC = 6;
inline constexpr std::uint8_t LINK_TRANSMIT2 = 7;  // same as LINK_TRANSMIT
inline constexpr std::uint8_t LINK_LAST_LENGTH = 8;
inline constexpr std::uint8_t LINK_SEND_NOTIFY = 9;
inline constexpr std::uint8_t LINK_CHECK = 10;

// ---- Request message (client to KESTRIX) -----------------------------------------------------
inline constexpr std::size_t kReqOffSize = 5;     // size byte
inline constexpr std::size_t kReqOffCommand = 6;  // command
inline constexpr std::size_t kReqOffSub = 7;      // sub-command (device for attach)
inline constexpr std::size_t kReqOffId = 8;       // message id
inline constexpr std::size_t kReqOffParams = 9;   // parameters, padded to an even count
inline constexpr std::size_t kReqHeader = 9;
inline constexpr std::size_t kMaxTextParam = 255;                           // longer text parameters are refused (-3)
inline constexpr std::size_t kMaxRequest = kReqHeader + kMaxTextParam + 1;  // 265 bytes

// ---- Reply message (KESTRIX to client) -------------------------------------------------------
inline constexpr std::size_t kRepOffFlags = 0;   // 0x08 toggle valid, 0x10 the toggle
inline constexpr std::size_t kRepOffStatus = 3;  // call result; 254 = busy
inline constexpr std::size_t kRepOffId = 4;      // message id answered
inline constexpr std::size_t kRepOffFields = 5;  // result fields
inline constexpr std::uint8_t kToggleValid = 0x08;
inline constexpr std::uint8_t kToggleBit = 0x10;
inline constexpr std::uint8_t kStatusBusy = 254;

// ---- Calls: command and sub-command ----------------------------------------------------------
inline constexpr std::uint8_t CMD_ATTACH = 0x71;
inline constexpr std::uint8_t CMD_COMMAND = 0x72;
inline constexpr std::uint8_t CMD_TARGET = 0x74;
inline constexpr std::uint8_t CMD_MESSAGE = 0x76;
inline constexpr std::uint8_t SUB_COMMAND_LINE = 0x02;
inline constexpr std::uint8_t SUB_READ_STATE = 0x10;
inline constexpr std::uint8_t SUB_READ_PC = 0x22;
inline constexpr std::uint8_t SUB_RUN = 0x51;
inline constexpr std::uint8_t SUB_HALT = 0x52;
inline constexpr std::uint8_t SUB_SINGLE_STEP = 0x54;
inline constexpr std::uint8_t SUB_SOURCE_OF_ADDRESS = 0x60;
inline constexpr std::uint8_t SUB_READ_SELECTION = 0x61;
inline constexpr std::uint8_t SUB_LOOKUP_SYMBOL = 0x62;
inline constexpr std::uint8_t SUB_READ_MESSAGE = 0x00;

// Result field offsets in the reply message.
inline constexpr std::size_t kRepState = 5;       // KsxReadState: 1 byte
inline constexpr std::size_t kRepPc = 5;          // KsxReadProgramCounter: 4 bytes
inline constexpr std::size_t kRepMsgType = 5;     // KsxReadMessage: 2 bytes
inline constexpr std::size_t kRepMsgText = 9;     // KsxReadMessage: text
inline constexpr std::size_t kRepSymAddress = 5;  // KsxLookupSymbol: 3 x 4 bytes
inline constexpr std::size_t kRepSymSize = 9;
inline constexpr std::size_t kRepSymAccess = 13;
inline constexpr std::size_t kRepSrcLine = 5;  // KsxSourceOfAddress / KsxReadSelection
inline constexpr std::size_t kRepSrcFile = 9;

// Run-state bytes KESTRIX reports.
inline constexpr std::uint8_t kRunStateDown = 0;
inline constexpr std::uint8_t kRunStateStopped = 2;
inline constexpr std::uint8_t kRunStateRunning = 3;
// Message type that marks a failed command.
inline constexpr std::uint16_t kMessageTypeError = 16;
// Single-step modes.
inline constexpr std::uint8_t kStepInto = 1;
inline constexpr std::uint8_t kStepOver = 129;

// Little-endian helpers.
inline std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t Get32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void Put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace wire
