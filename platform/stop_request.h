// A console program's wait for the request to stop it: SIGINT or SIGTERM on Linux; on Windows
// Ctrl+C, Ctrl+Break, the console window being closed, logoff or shutdown (platform/win32/).
#pragma once

namespace platform {

// Call once, before any other thread starts: on Linux the stop signals are blocked in every thread
// from then on, so that only WaitForStopRequest takes them.
void PrepareStopRequest();
// Blocks the calling thread until a stop is requested.
void WaitForStopRequest();

}  // namespace platform
