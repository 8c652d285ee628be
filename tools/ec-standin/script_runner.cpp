#include "tools/ec-standin/script_runner.h"

#include <fcntl.h>
#include <cerrno>
#if defined(_WIN32)
#include <io.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

namespace ecstandin {

// Counts calls instead of just signalling, so a call that arrives before its wait is not lost. All
// waiters are woken because sleeps and waits for different methods share one condition variable,
// and a single wake-up could reach the wrong one.
void CallLog::Record(const std::string& method) {
    {
        std::lock_guard lock(mutex_);
        ++untaken_[method];
    }
    changed_.notify_all();
}

bool CallLog::Take(const std::string& method, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The condition is tested before any waiting, so a call already recorded is taken at once,
    // even with a timeout of 0.
    const bool ready = changed_.wait_for(lock, timeout, [&] { return stopped_ || untaken_[method] > 0; });
    // A stop wins over a recorded call, which then stays untaken.
    if (!ready || stopped_) return false;
    --untaken_[method];
    return true;
}

bool CallLog::Sleep(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    // wait_for returns the condition's final value: false when the time ran out, which is turned
    // into true for a full pause. Wake-ups from Record do not shorten the pause.
    return !changed_.wait_for(lock, duration, [&] { return stopped_; });
}

bool CallLog::Stopped() {
    std::lock_guard lock(mutex_);
    return stopped_;
}

void CallLog::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
}

#if defined(_WIN32)
// Windows: no poll on a file descriptor. A script file never blocks; Stop takes effect at the next
// read (standard input that blocks keeps its read until the program ends).
LineReader::LineReader(int fd) : fd_(fd) {}

LineReader::~LineReader() = default;

void LineReader::Stop() { stopped_ = true; }

bool LineReader::Fill() {
    if (end_ || stopped_) return false;
    char chunk[4096];
    const int n = ::_read(fd_, chunk, sizeof chunk);
    if (n <= 0 || stopped_) {
        end_ = true;
        return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
}
#else
LineReader::LineReader(int fd) : fd_(fd) {
    if (::pipe(wake_) == 0) {
        ::fcntl(wake_[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(wake_[1], F_SETFD, FD_CLOEXEC);
    } else {
        wake_[0] = wake_[1] = -1;
    }
}

LineReader::~LineReader() {
    if (wake_[0] >= 0) ::close(wake_[0]);
    if (wake_[1] >= 0) ::close(wake_[1]);
}

void LineReader::Stop() {
    if (wake_[1] >= 0) {
        const char byte = 1;
        // The byte is never read back, so the pipe stays readable and a Stop that comes before the
        // next poll still takes effect.
        [[maybe_unused]] ssize_t n = ::write(wake_[1], &byte, 1);
    }
}

bool LineReader::Fill() {
    if (end_) return false;
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const nfds_t count = wake_[0] >= 0 ? 2 : 1;
    while (true) {
        const int ready = ::poll(fds, count, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (count == 2 && (fds[1].revents & POLLIN))) {
            end_ = true;
            return false;
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) break;
    }
    char chunk[4096];
    ssize_t n;
    do {
        n = ::read(fd_, chunk, sizeof chunk);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        end_ = true;
        return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
}

#endif

bool LineReader::ReadLine(std::string* line, bool* tooLong) {
    *tooLong = false;
    bool skipping = false;
    while (true) {
        const std::size_t newline = buffer_.find('\n');
        if (newline != std::string::npos) {
            // `line` already holds the first kMaxLine bytes from an earlier turn, so only the
            // remainder up to the line break is dropped.
            if (skipping) {
                buffer_.erase(0, newline + 1);
                return true;
            }
            line->assign(buffer_, 0, newline);
            buffer_.erase(0, newline + 1);
            return true;
        }
        if (!skipping && buffer_.size() > kMaxLine) {
            line->assign(buffer_, 0, kMaxLine);
            *tooLong = true;
            skipping = true;
        }
        // Emptying the buffer on each turn keeps memory bounded however long the rest of the line
        // is.
        if (skipping) buffer_.clear();
        if (!Fill()) {
            // An overlong last line without a line break is still returned once, with `tooLong`
            // set.
            if (skipping) return true;
            if (buffer_.empty()) return false;
            line->swap(buffer_);  // the last line has no line break
            buffer_.clear();
            return true;
        }
    }
}

ScriptRunner::ScriptRunner(LineReader& reader, CallLog& calls, EmitEvent emit, Report report)
    : reader_(reader), calls_(calls), emit_(std::move(emit)), report_(std::move(report)) {}

ScriptOutcome ScriptRunner::Run() {
    ScriptOutcome outcome;
    std::string line;
    bool tooLong = false;
    // Blank, comment and skipped lines are numbered too, so the reported number matches the
    // position in the input.
    for (int number = 1; reader_.ReadLine(&line, &tooLong); ++number) {
        const std::string where = "line " + std::to_string(number) + ": ";
        if (tooLong) {
            report_(where + "longer than " + std::to_string(LineReader::kMaxLine) + " bytes, skipped");
            ++outcome.badLines;
            continue;
        }
        ScriptCommand command;
        std::string error;
        if (!ParseScriptLine(line, &command, &error)) {
            report_(where + error + ", skipped");
            ++outcome.badLines;
            continue;
        }
        switch (command.kind) {
            case ScriptCommand::Kind::Nothing: break;
            case ScriptCommand::Kind::Sleep:
                if (!calls_.Sleep(std::chrono::milliseconds(command.milliseconds))) return outcome;
                break;
            case ScriptCommand::Kind::Wait:
                if (!calls_.Take(command.name, std::chrono::milliseconds(command.milliseconds))) {
                    // Take returns false both on timeout and on stop. Only a timeout counts as a
                    // failed wait; a stop ends the run with the counts so far.
                    if (calls_.Stopped()) return outcome;
                    report_(where + "wait " + command.name + ": no call within " +
                            std::to_string(command.milliseconds) + " ms");
                    ++outcome.failedWaits;
                }
                break;
            case ScriptCommand::Kind::Event:
                if (!emit_(command, &error)) {
                    report_(where + command.name + " not sent: " + error);
                    ++outcome.badLines;
                }
                break;
        }
    }
    return outcome;
}

}  // namespace ecstandin
