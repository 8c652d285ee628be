// Waiting in tests: for the event a test checks, with a deadline generous enough for a loaded
// machine and sanitizer builds, never for a fixed time.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace test_support {

inline constexpr std::chrono::milliseconds kGenerousWait{30000};

// Polls `condition` every few milliseconds until it holds; false when `timeout` passed first.
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kGenerousWait) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace test_support
