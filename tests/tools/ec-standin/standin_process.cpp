#include "tests/tools/ec-standin/standin_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/support/wait_until.h"

extern char** environ;

namespace dbustest {

std::string StandinPath() { return EC_STANDIN_PATH; }
std::string GdbusPath() { return GDBUS_PATH; }

PrivateBus::PrivateBus() {
    std::string pattern = testing::TempDir() + "pontiva-bus-XXXXXX";
    if (!::mkdtemp(pattern.data())) return;
    folder_ = pattern;
    const std::string socket = folder_ + "/bus";
    address_ = "unix:path=" + socket;
    ::mkdir((folder_ + "/services").c_str(), 0700);
    std::ofstream(folder_ + "/bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n  <type>session</type>\n  <listen>"
        << address_ << "</listen>\n"
        << "  <servicedir>" << folder_ << "/services</servicedir>\n"
        << "  <policy context=\"default\">\n    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
    std::ofstream(folder_ + "/services/io.pontiva.EcDebug.service")
        << "[D-BUS Service]\nName=io.pontiva.EcDebug\nExec=" << StandinPath() << " --stay\n";

    const std::string program = DBUS_DAEMON_PATH;
    std::string config = "--config-file=" + folder_ + "/bus.conf";
    std::string nofork = "--nofork";
    char* argv[] = {const_cast<char*>(program.c_str()), config.data(), nofork.data(), nullptr};
    if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
        pid_ = -1;
        return;
    }
    ready_ = test_support::WaitUntil([&socket] { return ::access(socket.c_str(), F_OK) == 0; }, kWait);
}

PrivateBus::~PrivateBus() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // Reaping the daemon before the folder is removed means it no longer uses the files there.
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
}

StandinProcess::StandinProcess(std::vector<std::string> args) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps all six pipe ends out of the child except the copies made by dup2, which
    // do not carry the flag. If the child inherited the write end of its own input, closing stdin_
    // here would never give it an end of file.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    const std::string program = StandinPath();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    // The pointers borrow from `args`, which is held by value and lives until the constructor
    // returns.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    // After this the parent closes its copies of the child's ends. With a write end still open
    // here, the reader threads would never see end of file, even after the child had ended.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        pid_ = -1;
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        return;
    }
    stdin_ = in[1];
    // From here ReadLines owns the descriptor and closes it when it is done.
    outReader_ = std::thread([this, fd = out[0]] { ReadLines(fd, &out_); });
    errReader_ = std::thread([this, fd = err[0]] { ReadLines(fd, &err_); });

    const std::string serving = "ec-standin: serving io.pontiva.EcDebug as ";
    std::unique_lock lock(mutex_);
    // The condition looks through all of err_ each time, so a line stored before the wait began is
    // found too. A report ending in "as :1.7" gives the name ":1.7"; on a timeout the name stays
    // empty and Ready() is false.
    changed_.wait_for(lock, kWait, [&] {
        if (errClosed_) return true;  // it ended before serving
        for (const std::string& line : err_)
            if (line.rfind(serving, 0) == 0) {
                uniqueName_ = line.substr(serving.size());
                return true;
            }
        return false;
    });
}

StandinProcess::~StandinProcess() {
    // A set exitStatus_ means the child was reaped, and its pid may by then belong to another
    // process.
    if (pid_ > 0 && !exitStatus_) {
        ::kill(pid_, SIGKILL);
        WaitForExit(kWait);
    }
    CloseInput();
    // The readers use the mutex and the line vectors, so they have to be joined before those
    // members are destroyed.
    if (outReader_.joinable()) outReader_.join();
    if (errReader_.joinable()) errReader_.join();
}

void StandinProcess::ReadLines(int fd, std::vector<std::string>* lines) {
    std::string pending;
    char chunk[4096];
    while (true) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(chunk, static_cast<std::size_t>(n));
        std::size_t newline;
        // One read may hold several lines or part of one: "a\nb" stores "a" and keeps "b" until
        // its line break or the end of file arrives.
        while ((newline = pending.find('\n')) != std::string::npos) {
            {
                std::lock_guard lock(mutex_);
                lines->push_back(pending.substr(0, newline));
            }
            changed_.notify_all();
            pending.erase(0, newline + 1);
        }
    }
    {
        std::lock_guard lock(mutex_);
        // Text left without a final line break still counts as a line.
        if (!pending.empty()) lines->push_back(pending);
        if (lines == &err_) errClosed_ = true;
    }
    changed_.notify_all();
    ::close(fd);
}

void StandinProcess::Send(const std::string& line) {
    if (stdin_ < 0) return;
    const std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        // A pipe may take only part of the text, so `done` moves on by what was accepted and the
        // loop sends the rest.
        const ssize_t n = ::write(stdin_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void StandinProcess::CloseInput() {
    if (stdin_ >= 0) ::close(stdin_);
    // Setting -1 turns a second CloseInput and any later Send into no-ops, so the destructor can
    // call this after a test already has.
    stdin_ = -1;
}

bool StandinProcess::WaitForOutputLines(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return out_.size() >= count; });
}

bool StandinProcess::WaitForOutput(const std::string& line, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return std::find(out_.begin(), out_.end(), line) != out_.end(); });
}

bool StandinProcess::WaitForError(const std::string& text, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        return std::any_of(err_.begin(), err_.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    });
}

std::vector<std::string> StandinProcess::Output() const {
    // Returns a copy made under the lock, because the reader thread may still be adding lines.
    std::lock_guard lock(mutex_);
    return out_;
}

std::vector<std::string> StandinProcess::Errors() const {
    std::lock_guard lock(mutex_);
    return err_;
}

void StandinProcess::Signal(int signal) {
    if (pid_ > 0 && !exitStatus_) ::kill(pid_, signal);
}

std::optional<int> StandinProcess::WaitForExit(std::chrono::milliseconds timeout) {
    if (exitStatus_ || pid_ <= 0) return exitStatus_;
    int status = 0;
    pid_t done = 0;
    test_support::WaitUntil([&] { return (done = ::waitpid(pid_, &status, WNOHANG)) != 0; }, timeout);
    if (done != pid_) return std::nullopt;
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exitStatus_;
}

}  // namespace dbustest
