/*
 * Turns SIGINT and SIGTERM into a callback run by the Qt event loop. The constructor opens a pipe
 * and publishes its write end in g_signalPipe before it installs the handlers, so that a signal
 * finds a descriptor to write to. The handler writes one byte, which wakes the notifier on the
 * read end.
 */
#include "platform/qt/termination_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include <QSocketNotifier>

namespace {

std::atomic<int> g_signalPipe{-1};

extern "C" void OnTerminationSignal(int number) {
    const int fd = g_signalPipe.load();
    if (fd < 0) return;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] ssize_t written = ::write(fd, &byte, 1);  // async-signal-safe
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void()> onSignal) : onSignal_(std::move(onSignal)) {
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    g_signalPipe.store(pipe_[1]);
    notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
        unsigned char buffer[64];
        // Empties the pipe, or the notifier would fire again; bytes that piled up lead to a single
        // call.
        while (::read(pipe_[0], buffer, sizeof buffer) > 0) {
        }
        if (onSignal_) onSignal_();
    });
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    installed_ = ::sigaction(SIGINT, &action, &previousInt_) == 0 && ::sigaction(SIGTERM, &action, &previousTerm_) == 0;
}

TerminationSignals::~TerminationSignals() {
    if (installed_) {
        ::sigaction(SIGINT, &previousInt_, nullptr);
        ::sigaction(SIGTERM, &previousTerm_, nullptr);
    }
    g_signalPipe.store(-1);
    // The notifier watches pipe_[0], so it goes before that descriptor is closed.
    notifier_.reset();
    for (int fd : pipe_)
        if (fd >= 0) ::close(fd);
}
