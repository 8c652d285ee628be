// TerminationSignals: while it exists, SIGINT and SIGTERM do not end the process at once; each
// arrival calls `onSignal` on the GUI thread (through a self-pipe), which ends the program in
// order. The previous handlers come back on destruction. One at a time per process; GUI thread.
#pragma once

#include <csignal>
#include <functional>
#include <memory>

class QSocketNotifier;

class TerminationSignals {
public:
    explicit TerminationSignals(std::function<void()> onSignal);
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    bool Installed() const { return installed_; }

private:
    std::function<void()> onSignal_;
    int pipe_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
    struct sigaction previousInt_ {};
    struct sigaction previousTerm_ {};
    bool installed_ = false;
};
