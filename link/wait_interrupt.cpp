#include "link/wait_interrupt.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

#include "link/ksx.h"
#include "platform/socket_system.h"

namespace ksx {
namespace {

// A slot holds a socket as fd + 1, kFree, or kBusy while an interrupt shuts that socket (zero, the
// static start value, is free). Plain atomics only: InterruptWaits runs in signal handlers.
using Slot = std::intptr_t;
constexpr Slot kFree = 0;
constexpr Slot kBusy = -1;
constexpr std::size_t kSlots = 16;

std::atomic<bool> g_interrupted{false};
std::atomic<int> g_pendingRequests{0};
thread_local bool t_yielding = false;
std::array<std::atomic<Slot>, kSlots> g_sockets{};

static_assert(std::atomic<Slot>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

Slot SlotOf(platform::SocketHandle fd) { return static_cast<Slot>(fd) + 1; }

// Wakes a blocked receive at once and keeps every later one from blocking; sending still works, so a
// close can still tell the peer.
void ShutReceive(Slot held) { platform::ShutReceive(static_cast<platform::SocketHandle>(held - 1)); }

}  // namespace

void InterruptWaits() {
    g_interrupted.store(true);
    for (auto& slot : g_sockets) {
        Slot held = slot.load();
        if (held > 0 && slot.compare_exchange_strong(held, kBusy)) {
            ShutReceive(held);
            slot.store(held);
        }
    }
}

bool WaitsInterrupted() { return g_interrupted.load(); }

void ResumeWaits() { g_interrupted.store(false); }

YieldingWaits::YieldingWaits() : previous_(t_yielding) { t_yielding = true; }

YieldingWaits::~YieldingWaits() { t_yielding = previous_; }

PendingRequest::PendingRequest() { g_pendingRequests.fetch_add(1); }

PendingRequest::~PendingRequest() { g_pendingRequests.fetch_sub(1); }

bool WaitsYield() { return t_yielding; }

bool WaitsGiveWay() { return t_yielding && g_pendingRequests.load() > 0; }

bool RegisterInterruptibleSocket(platform::SocketHandle fd) {
    bool registered = false;
    for (auto& slot : g_sockets) {
        Slot expected = kFree;
        if (slot.compare_exchange_strong(expected, SlotOf(fd))) {
            registered = true;
            break;
        }
    }
    // Checked after the slot is filled: either the interrupt sees the slot or this sees the flag.
    if (g_interrupted.load()) ShutReceive(SlotOf(fd));
    return registered;
}

void UnregisterInterruptibleSocket(platform::SocketHandle fd) {
    for (auto& slot : g_sockets) {
        for (;;) {
            Slot expected = SlotOf(fd);
            if (slot.compare_exchange_strong(expected, kFree) || expected != kBusy) break;
            std::this_thread::yield();  // an interrupt is shutting this very socket
        }
    }
}

}  // namespace ksx
