// The Qt side of the application's tests: a QApplication on the offscreen platform (unless
// QT_QPA_PLATFORM says otherwise), private XDG folders so that the profile, the registration
// store and the activation file of a test never reach the user's own, and helpers that run the
// event loop until something happens.
//
// Link qt_test_environment.cpp into the test executable; its global environment creates the
// QApplication before the first test.
#pragma once

#include <chrono>
#include <functional>

#include <QString>

namespace apptest {

// Runs the GUI thread's event loop until `done` returns true (checked between events) or the
// timeout passes; returns the last value of `done`. GUI thread.
bool ProcessEventsUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Runs the event loop for queued work for a short while (until no events are pending).
void ProcessPendingEvents();

// The private folders of this test process (created by the environment).
QString ConfigHome();
QString DataHome();
// A directory for the test's artifacts (screenshots), under the build directory.
QString ArtifactDir();

// Whether a session bus can be reached (the tests run under dbus-run-session).
bool HaveSessionBus();

}  // namespace apptest
