// SessionStatus: what the window's state pane and the bus properties say about the session, made
// from the session thread's published snapshot. A pure function of the snapshot: any thread.
#pragma once

#include <cstdint>
#include <string>

#include "editor/session_thread.h"

struct SessionStatus {
    // "Closed", "Connecting", "NotResponding", "Connected", or "Stopped" (the editor stopped
    // debugging: no attempts until it starts again).
    std::string linkState;
    // "NotConnected", "Down", "Halted" or "Running".
    std::string targetState;
    // Where the target is halted; empty and 0 unless targetState is "Halted".
    std::string stopFile;
    std::int32_t stopLine = 0;
    // The state pane's text: "Connecting to HOST:PORT...", "KESTRIX not responding - retrying",
    // "Connected - running", "Halted at motor.c:55", "Debugging stopped", ...
    std::string text;

    friend bool operator==(const SessionStatus&, const SessionStatus&) = default;
};

SessionStatus DescribeSession(const editor::SessionSnapshot& snapshot);
