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

// Whether the editor that Pontiva hears still owns the editor's bus name.
enum class EditorPresence {
    Heard,     // it does (or no editor is heard at all)
    Replaced,  // another connection owns the name now: that editor is not heard
    Gone,      // nobody owns it: no editor is heard
};

// `editor` other than Heard takes the pane's text ("New editor not heard", "Editor gone"): the
// session no longer reaches the editor the user works in.
SessionStatus DescribeSession(const editor::SessionSnapshot& snapshot, EditorPresence editor = EditorPresence::Heard);
