// The link settings and the setting texts that change them.
#include <cctype>
#include <cstring>

#include "link/link.h"

namespace ksx {
namespace {

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A decimal value: digits only, read into 32 bits with wrap-around; empty reads as 0.
std::optional<std::uint32_t> ReadDecimal(std::string_view digits) {
    std::uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        // The wrap-around is silent: 4294967297 reads as 1, and the range checks of the callers
        // see only the wrapped value.
        value = value * 10u + static_cast<std::uint32_t>(c - '0');
    }
    return value;
}

// Replaces the whole node list. The length is checked before anything is written, so a refused
// text leaves the old list in place.
bool SetNodeList(LinkSettings& settings, std::string_view node, bool splitAtCommas) {
    if (node.size() > LinkSettings::kMaxNodeText) return false;
    // The zero fill supplies both terminators and removes the tail of a longer earlier list; with
    // 78 characters copied, bytes 78 and 79 stay zero.
    settings.nodeList.fill(0);
    std::memcpy(settings.nodeList.data(), node.data(), node.size());
    if (splitAtCommas) {
        // Each comma becomes the end of an entry; the character after it is passed over unexamined.
        for (std::size_t i = 0; i < node.size();) {
            if (settings.nodeList[i] == ',') {
                settings.nodeList[i] = 0;
                // For "a,,b" the comma at 1 becomes zero and the scan goes on at 3, so the comma
                // at 2 stays and the entries are "a" and ",b". Two zero bytes in a row there would
                // end the list after "a".
                i += 2;
            } else {
                ++i;
            }
        }
    }
    return true;
}

}  // namespace

LinkSettings::LinkSettings() { SetNodeList(*this, kBuiltInNode, false); }

std::vector<std::string> LinkSettings::Nodes() const {
    std::vector<std::string> nodes;
    std::size_t offset = 0;
    // The test comes after the first entry, so an empty list still gives one empty name and the
    // result never has zero entries.
    do {
        const std::size_t length = strnlen(nodeList.data() + offset, kNodeListSize - offset);
        nodes.emplace_back(nodeList.data() + offset, length);
        offset += length + 1;
    } while (offset < kNodeListSize && nodeList[offset] != 0);
    return nodes;
}

bool ApplySetting(LinkSettings& settings, std::string_view text) {
    const auto value = [&](std::string_view keyword) { return ReadDecimal(text.substr(keyword.size())); };
    if (text == "POLLING") {
        settings.polling = true;
    } else if (text == "HANDSHAKE") {
        settings.handshakeFlag = 1;
    } else if (StartsWith(text, "NODE=")) {
        // Commas stay part of the single name here, and poolMode keeps the value it had.
        return SetNodeList(settings, text.substr(5), false);
    } else if (StartsWith(text, "POOL=")) {
        if (!SetNodeList(settings, text.substr(5), true)) return false;
        settings.poolMode = true;
    } else if (StartsWith(text, "PORT=")) {
        const auto v = value("PORT=");
        if (!v) return false;
        // Only the low 16 bits are kept, so 70000 becomes port 4464.
        settings.port = static_cast<std::uint16_t>(*v);
    } else if (StartsWith(text, "PACKLEN=")) {
        const auto v = value("PACKLEN=");
        if (!v) return false;
        // Values from 2147483648 up turn negative in this cast and are then refused by the lower
        // limit; 4294967295 becomes -1.
        const auto length = static_cast<std::int32_t>(*v);
        if (length < wire::kMinPacketLength || length > wire::kMaxPacketLength) return false;
        settings.packetLength = length;
    } else if (text == "SMALLBLOCKS") {
        settings.smallBlocks = true;
    } else if (StartsWith(text, "POLLTIME=")) {
        const auto v = value("POLLTIME=");
        if (!v) return false;
        // The text is in milliseconds and the field in microseconds: 10 is stored as 10000.
        // Products beyond 32 bits wrap, which happens from 4294968 up.
        settings.pollInterval = *v * 1000u;
    } else if (StartsWith(text, "POLLTIME2=")) {
        const auto v = value("POLLTIME2=");
        if (!v) return false;
        settings.pollInterval2 = *v * 1000u;
    } else if (StartsWith(text, "TIMEOUT=")) {
        const auto v = value("TIMEOUT=");
        if (!v) return false;
        settings.timeout = *v;
    } else {
        return false;
    }
    return true;
}

std::optional<std::array<std::uint8_t, 4>> ReadDottedQuad(std::string_view text) {
    std::array<std::uint8_t, 4> address{};
    std::size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            // The dot must follow the previous number directly; blanks are skipped only after it,
            // so "1. 2.3.4" is read and "1 .2.3.4" is not.
            if (i >= text.size() || text[i] != '.') return std::nullopt;
            ++i;
        }
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
        const std::size_t digitsStart = i;
        std::uint32_t value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            value = value * 10u + static_cast<std::uint32_t>(text[i++] - '0');
        // A sign alone is not a number, so "1.-.3.4" fails here.
        if (i == digitsStart) return std::nullopt;
        // Negation is modulo 2^32, and the cast below keeps the low byte: "-1" gives 255, and
        // "300" gives 44.
        if (negative) value = 0u - value;
        address[static_cast<std::size_t>(part)] = static_cast<std::uint8_t>(value);
    }
    return address;
}

}  // namespace ksx
