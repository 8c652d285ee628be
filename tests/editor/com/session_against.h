// The settings of a session assembly that the COM tests drive against the simulator: KESTRIX on
// loopback at the simulator's port, the test's desktop, ticks only when the test asks.
#pragma once

#include <string>

#include "editor/session.h"
#include "platform/scripted_desktop.h"
#include "sim/kestrix_sim.h"

namespace comtest {

inline editor::SessionSettings SessionAgainst(const sim::KestrixSim& kestrix, platform::ScriptedDesktop* desktop) {
    editor::SessionSettings settings;
    settings.node = "127.0.0.1";
    settings.port = std::to_string(kestrix.port());
    settings.desktop = desktop;
    settings.manualTicks = true;
    settings.freshLink = true;
    return settings;
}

}  // namespace comtest
