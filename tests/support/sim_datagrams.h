// Counting what crossed the simulator's socket, as its record holds it.
#pragma once

#include <cstdint>

#include "sim/kestrix_sim.h"
#include "sim/record.h"

namespace test_support {

// Datagrams whose packet type (first byte) is `type`: taken in by the simulator (kIn, ignored ones
// included), or sent by it (kOut; one that a fault dropped never left and does not count).
inline int CountDatagrams(const sim::RecordSnapshot& record, sim::Direction direction, std::uint8_t type) {
    int count = 0;
    for (const sim::DatagramEvent& d : record.datagrams) {
        if (d.direction != direction || d.bytes.empty() || d.bytes[0] != type) continue;
        if (direction == sim::Direction::kOut && !d.handled) continue;
        ++count;
    }
    return count;
}

inline int CountDatagrams(const sim::KestrixSim& kestrix, sim::Direction direction, std::uint8_t type) {
    return CountDatagrams(kestrix.Record(), direction, type);
}

}  // namespace test_support
