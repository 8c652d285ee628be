// Runs the stand-in editor (ec-standin) as a child process for a test: writes script lines to its
// standard input, collects the lines it prints (the calls it received on stdout, its reports on
// stderr), and ends it by closing its input, by a signal, or by killing it.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace dbustest {

using namespace std::chrono_literals;

// Generous bound for anything a test waits for; under sanitizers a process start takes seconds.
inline constexpr std::chrono::milliseconds kWait = 30s;

class StandinProcess {
public:
    // Starts ec-standin with `args` and waits until it owns the editor's bus name (its
    // "serving ..." report). Check Ready() afterwards.
    explicit StandinProcess(std::vector<std::string> args = {});
    // Kills the child if it still runs, and reaps it.
    ~StandinProcess();
    StandinProcess(const StandinProcess&) = delete;
    StandinProcess& operator=(const StandinProcess&) = delete;

    bool Ready() const { return !uniqueName_.empty(); }
    // The stand-in's unique name on the bus (":1.7").
    const std::string& UniqueName() const { return uniqueName_; }
    pid_t Pid() const { return pid_; }

    // Writes one line (a line break is added) to its standard input.
    void Send(const std::string& line);
    void CloseInput();

    // Waits until stdout has at least `count` lines; false after `timeout`.
    bool WaitForOutputLines(std::size_t count, std::chrono::milliseconds timeout = kWait);
    // Waits until some stdout line equals `line`.
    bool WaitForOutput(const std::string& line, std::chrono::milliseconds timeout = kWait);
    // Waits until some stderr line contains `text`.
    bool WaitForError(const std::string& text, std::chrono::milliseconds timeout = kWait);
    std::vector<std::string> Output() const;
    std::vector<std::string> Errors() const;

    void Signal(int signal);
    // Waits for the child to end; its exit status, or 128 + the signal that ended it; nullopt
    // after `timeout`.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout = kWait);

private:
    void ReadLines(int fd, std::vector<std::string>* lines);

    pid_t pid_ = -1;
    int stdin_ = -1;
    std::optional<int> exitStatus_;
    std::string uniqueName_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> out_;
    std::vector<std::string> err_;
    bool errClosed_ = false;
    std::thread outReader_;
    std::thread errReader_;
};

// The path of the ec-standin program this test was built with.
std::string StandinPath();
// The path of the gdbus tool (for calls and signals from outside the process).
std::string GdbusPath();

// A bus of the test's own: a dbus-daemon on a socket in a fresh folder, whose service folder
// holds the stand-in editor as the activatable io.pontiva.EcDebug.
class PrivateBus {
public:
    // Starts the daemon and waits until it listens. Check Ready() afterwards.
    PrivateBus();
    // Ends the daemon (an editor it started notices and ends too).
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool Ready() const { return ready_; }
    const std::string& Address() const { return address_; }

private:
    std::string folder_;
    std::string address_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace dbustest
