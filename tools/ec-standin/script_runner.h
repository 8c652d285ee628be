// Runs the stand-in editor's script: reads lines, emits events, waits for calls, sleeps. Free of
// Qt; the program supplies how an event is emitted.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "tools/ec-standin/script_line.h"

namespace ecstandin {

// The calls the stand-in has received, for `wait`, and the stop signal for everything that
// waits. Thread-safe.
class CallLog {
public:
    // Notes one call of `method`; wakes a waiter.
    void Record(const std::string& method);
    // Takes one call of `method` that no earlier wait took, waiting up to `timeout` for it.
    // False on timeout or once stopped.
    bool Take(const std::string& method, std::chrono::milliseconds timeout);
    // Waits `duration`; false when stopped first.
    bool Sleep(std::chrono::milliseconds duration);
    // Ends every wait and sleep, now and later.
    void Stop();
    bool Stopped();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::size_t> untaken_;
    bool stopped_ = false;
};

// Reads lines from a file descriptor (not owned). Stop, from another thread, makes a blocked
// ReadLine return false.
class LineReader {
public:
    // Lines longer than this are reported and skipped.
    static constexpr std::size_t kMaxLine = 1 << 20;

    explicit LineReader(int fd);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line without its line break; false at the end of input or after Stop. Sets
    // `tooLong` for a line that was cut off at kMaxLine (its rest is skipped).
    bool ReadLine(std::string* line, bool* tooLong);
    void Stop();

private:
    bool Fill();  // false at end of input, on error or when stopped

    int fd_;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stopped_{false};
    std::string buffer_;
    bool end_ = false;
};

struct ScriptOutcome {
    int badLines = 0;
    int failedWaits = 0;
};

class ScriptRunner {
public:
    // Emits one event (Kind::Event); false with `error` set when it could not be sent.
    using EmitEvent = std::function<bool(const ScriptCommand& event, std::string* error)>;
    // Receives one line of diagnostics (bad lines, failed waits).
    using Report = std::function<void(const std::string& text)>;

    ScriptRunner(LineReader& reader, CallLog& calls, EmitEvent emit, Report report);

    // Runs every line until the end of input or a stop. Blocks.
    ScriptOutcome Run();

private:
    LineReader& reader_;
    CallLog& calls_;
    EmitEvent emit_;
    Report report_;
};

}  // namespace ecstandin
