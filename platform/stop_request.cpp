/*
 * Blocks SIGINT and SIGTERM in the calling thread, whose mask later threads inherit, then takes
 * one with sigwait.
 */
#include "platform/stop_request.h"

#include <pthread.h>

#include <csignal>

namespace platform {
namespace {

sigset_t StopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

}  // namespace

void PrepareStopRequest() {
    const sigset_t signals = StopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void WaitForStopRequest() {
    const sigset_t signals = StopSignals();
    int signal = 0;
    // The signals must be blocked already, or their default action ends the process.
    sigwait(&signals, &signal);
}

}  // namespace platform
