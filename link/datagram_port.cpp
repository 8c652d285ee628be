/*
 * Writes the four address bytes in array order as decimal numbers, then the port as stored,
 * unconverted.
 */
#include "link/datagram_port.h"

namespace ksx {

std::string ToString(const Endpoint& endpoint) {
    return std::to_string(endpoint.address[0]) + "." + std::to_string(endpoint.address[1]) + "." +
           std::to_string(endpoint.address[2]) + "." + std::to_string(endpoint.address[3]) + ":" +
           std::to_string(endpoint.port);
}

}  // namespace ksx
