// Feeds the simulator's core a sequence of steps read from the input:
//
//   0x00 | 0x01  LEN_LO LEN_HI BYTES...   a datagram from client A (0x00) or client B (0x01),
//                                         length taken modulo 1600
//   0x02  MS                              time passes (MS * 4 milliseconds), timers run
//   0x03  WHAT                            a test-hook call chosen by WHAT
//
// Checks that every datagram the core sends is a whole packet no longer than the protocol allows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "link/wire.h"
#include "sim/sim_core.h"

namespace {

const sim::Endpoint kClientA{0x7F000001, 40000};
const sim::Endpoint kClientB{0x7F000002, 40001};

// Picked by what / 8 modulo the table size, where what % 8 is already 1: a byte of 25 gives 3,
// which is Drop(2). Reordering entries changes what saved inputs do.
const sim::Fault kFaults[] = {
    sim::Fault::Busy(2).ForCalls(1),
    sim::Fault::WrongId().ForCalls(1),
    sim::Fault::StaleToggle().ForCalls(1),
    sim::Fault::Drop(2),
    sim::Fault::Duplicate(),
    sim::Fault::Reorder(),
    sim::Fault::Delay(30),
    sim::Fault::SilentAfter(3),
    sim::Fault::RestartAfter(2),
    sim::Fault::Refuse({1, 1, 1, 2}).ForCalls(1),
    sim::Fault::Loss(0.3, 9),
};

void Check(sim::SimCore& core) {
    for (const sim::Datagram& datagram : core.TakeOutgoing()) {
        // A packet is either exactly the control size or a header with at least one more byte.
        // This runs before bytes[0] is read below.
        if (datagram.bytes.size() < wire::kHeaderSize + 1 && datagram.bytes.size() != wire::kControlSize) std::abort();
        if (datagram.bytes.size() > static_cast<std::size_t>(wire::kMaxPacketLength)) std::abort();
        if (datagram.bytes[0] == wire::PKT_REPLY) {
            // The session is read after the step has run, so a reply is held to the packet length
            // in force now, and only while connected.
            const auto session = core.session();
            if (session.connected && datagram.bytes.size() > static_cast<std::size_t>(session.packetLength))
                std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sim::SimOptions options;
    options.manualClock = true;
    options.recordLimit = 64;
    options.ackEvery = 2;
    // A new core for each input, so a result depends on that input's bytes alone.
    sim::SimCore core(options);
    auto now = sim::Clock::time_point() + std::chrono::hours(1);
    std::size_t i = 0;
    // Yields 0 once the input is used up and never moves i past size, so a truncated step still
    // runs and size - i cannot wrap.
    auto next = [&]() -> std::uint8_t { return i < size ? data[i++] : 0; };
    while (i < size) {
        const std::uint8_t op = next();
        // Only the low two bits count, so every byte is a valid step: 0x07 acts as 0x03.
        switch (op & 3) {
            case 0:
            case 1: {
                std::size_t length = next();
                length |= static_cast<std::size_t>(next()) << 8;
                // Bytes FF FF give 65535 % 1600 = 1535, which is then cut to what the input still
                // holds.
                length %= 1600;
                length = std::min(length, size - i);
                core.HandleDatagram((op & 3) == 0 ? kClientA : kClientB,
                                    std::span<const std::uint8_t>(data + i, length), now);
                i += length;
                break;
            }
            case 2:
                // At most 4 * 255 = 1020 ms a step; now must move before the timers run against
                // it.
                now += std::chrono::milliseconds(4 * next());
                core.RunTimers(now);
                break;
            case 3: {
                const std::uint8_t what = next();
                // The low three bits choose the call and the rest is its argument, so 3 passes
                // false to Restart and 11 passes true.
                switch (what % 8) {
                    case 0: core.AdvanceClock(what, now); break;
                    case 1: core.AddFault(kFaults[(what / 8) % std::size(kFaults)], now); break;
                    case 2: core.ClearFaults(); break;
                    case 3: core.Restart(what & 8); break;
                    case 4: core.model().ForceRunStateByte(what); break;
                    case 5: core.model().ExecuteCommandLine(what & 8 ? "do start" : "b.s \\motor_c\\55"); break;
                    case 6: core.model().SetEmptySourceFile(what & 8); break;
                    case 7: core.TargetChanged(now); break;
                }
                break;
            }
        }
        // Checked after each step, so an abort points at the step that produced the datagram.
        Check(core);
    }
    return 0;
}
