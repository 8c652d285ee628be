// The kestrix-sim program: its first line, its exit statuses, its options.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "link/wire.h"
#include "sim/program_options.h"
#include "tests/sim/raw_client.h"
#include "tests/support/wait_until.h"

// Runs the built kestrix-sim binary as a child process and judges it from outside: its first line
// on stdout, its text on stderr, its exit status and the datagrams it answers. A test that talks
// to the program reads the listening line first, because with port 0 the system picks the port and
// only that line tells which. Tests of refused command lines wait for the exit and read stderr
// afterwards, as text already written stays in the pipe. The last two tests start no child and
// call the usage text and the option parser directly.
extern char** environ;

namespace {

using namespace std::chrono_literals;

// A running kestrix-sim with pipes on stdout and stderr. Killed by the destructor if still running.
class SimProcess {
public:
    // The parent closes its own copies of the two write ends after the spawn. While it held them,
    // reading would never meet the end of the output after the child has exited.
    explicit SimProcess(const std::vector<std::string>& args) {
        int out[2];
        int err[2];
        if (::pipe(out) != 0 || ::pipe(err) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        std::vector<std::string> all = {KESTRIX_SIM_PATH};
        all.insert(all.end(), args.begin(), args.end());
        // argv holds pointers into the strings of `all`, so that vector must stay unchanged until
        // the spawn has been made.
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        // posix_spawn returns an error number instead of setting errno.
        if (posix_spawn(&pid_, KESTRIX_SIM_PATH, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    // A failed ASSERT leaves a test early with the child still running, so it is killed here and
    // then reaped, or it would remain as a zombie. Once Wait has reaped it, its pid may belong to
    // another process and must not be signalled.
    ~SimProcess() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
        if (err_ >= 0) ::close(err_);
    }

    // Reads stdout up to the first line break, within `timeout`.
    std::optional<std::string> FirstLine(std::chrono::milliseconds timeout = 10s) {
        std::string line;
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            pollfd fd{out_, POLLIN, 0};
            // Short slices of 100 ms let the loop look at its deadline while the child is silent.
            if (::poll(&fd, 1, 100) <= 0) continue;
            char c;
            // Reading single bytes leaves everything after the line break in the pipe. If the
            // output ends before a line break, the partial line is dropped and nothing is
            // returned.
            if (::read(out_, &c, 1) != 1) return std::nullopt;
            if (c == '\n') return line;
            line += c;
        }
        return std::nullopt;
    }
    // Reads what is on stderr now and within `timeout` of silence.
    std::string Stderr(std::chrono::milliseconds timeout = 300ms) {
        std::string text;
        char buffer[4096];
        pollfd fd{err_, POLLIN, 0};
        // The timeout starts anew after each chunk. A running child is read until it has been
        // quiet that long; for one that has exited, read returns 0 and the loop ends at once.
        while (::poll(&fd, 1, static_cast<int>(timeout.count())) > 0) {
            const ssize_t n = ::read(err_, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }
    void Signal(int signal) { ::kill(pid_, signal); }
    // Waits for the exit; the status, or -1 when it does not end within `timeout`.
    int Wait(std::chrono::milliseconds timeout = 10s) {
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child runs, so the condition holds only once
        // it has been reaped. After a timeout exited_ stays false and the destructor does the
        // killing.
        if (!test_support::WaitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeout)) return -1;
        exited_ = true;
        // A child ended by a signal gives 128 plus its number, as shells do: 143 for an unhandled
        // SIGTERM (15). That keeps it apart from a clean exit with 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    bool exited_ = false;
};

// Returns 0 for a line that is not exactly the listening message; no listening socket has that
// port, so callers can test for it.
std::uint16_t PortOf(const std::string& line) {
    std::smatch match;
    static const std::regex pattern("^kestrix-sim: listening on 127\\.0\\.0\\.1:([0-9]+)$");
    if (!std::regex_match(line, match, pattern)) return 0;
    return static_cast<std::uint16_t>(std::stoi(match[1]));
}

TEST(KestrixSimProgram, ServesOnAFreePortAndEndsWithZeroOnTheStopSignals) {
    for (int stopSignal : {SIGTERM, SIGINT}) {
        SimProcess process({"--port", "0"});
        auto line = process.FirstLine();
        ASSERT_TRUE(line);
        const std::uint16_t port = PortOf(*line);
        ASSERT_NE(port, 0) << *line;
        sim_test::RawClient client;
        client.SetServer(port);
        ASSERT_TRUE(client.Open());
        auto state = client.Call(wire::CMD_TARGET, wire::SUB_READ_STATE);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->message[5], wire::kRunStateStopped);
        process.Signal(stopSignal);
        EXPECT_EQ(process.Wait(), 0);
    }
}

TEST(KestrixSimProgram, TakesItsOptions) {
    // Mixes both spellings of an option's value, `--port=0` and `--packlen 200`.
    SimProcess process({"--port=0", "--packlen", "200", "--ack-every", "3", "--fault", "busy=1,calls=1", "--target",
                        std::string(PONTIVA_SIM_TARGETS_DIR) + "/motor.target", "--trace", "--notify", "always"});
    auto line = process.FirstLine();
    ASSERT_TRUE(line);
    sim_test::RawClient client;
    client.SetServer(PortOf(*line));
    auto ok = client.Connect(1472);
    ASSERT_TRUE(ok);
    // The client offers 1472 bytes, and the answer comes back at the 200 set by --packlen.
    EXPECT_EQ(ok->bytes.size(), 200u);
    ASSERT_TRUE(client.Sync());
    auto busy = client.Call(wire::CMD_TARGET, wire::SUB_READ_STATE);
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->status(), wire::kStatusBusy);
    // One request gets two replies here: busy=1 puts a busy answer before the real one, so the
    // second is received without sending again.
    auto state = client.ReceiveReply();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status(), 0);
    // The program is still running, so this returns after 300 ms without new output.
    const std::string trace = process.Stderr();
    EXPECT_NE(trace.find("kestrix-sim: in  127.0.0.1:"), std::string::npos) << trace;
    EXPECT_NE(trace.find("call 74/10"), std::string::npos) << trace;
    EXPECT_NE(trace.find("(busy)"), std::string::npos) << trace;
    process.Signal(SIGTERM);
    EXPECT_EQ(process.Wait(), 0);
}

TEST(KestrixSimProgram, BadCommandLinesEndWithUsageAndStatus64) {
    const std::vector<std::vector<std::string>> bad = {
        {"--bogus"},
        {"--port"},
        {"--port", "70000"},
        {"--packlen", "15"},
        {"--packlen", "x"},
        {"--fault", "nope"},
        {"--target", "no/such"},
        {"--bind", "localhost"},
        {"--trace=1"},
        {"--notify", "maybe"},
        {"stray"},
    };
    for (const auto& args : bad) {
        SimProcess process(args);
        EXPECT_EQ(process.Wait(), sim::kExitUsage) << args[0];
        const std::string err = process.Stderr();
        // This command line is well formed and only its file is missing, so the message names the
        // file and gives no hint to --help.
        if (args[0] == "--target")
            EXPECT_EQ(err, "kestrix-sim: cannot read no/such: No such file or directory\n");
        else
            EXPECT_NE(err.find("Try 'kestrix-sim --help' for more information."), std::string::npos) << args[0];
        EXPECT_EQ(err.find("Usage: kestrix-sim"), std::string::npos) << "no whole usage after a mistake";
    }
    SimProcess help({"--help"});
    auto line = help.FirstLine();
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "Usage: kestrix-sim [OPTION]...");
    EXPECT_EQ(help.Wait(), 0);
}

// A target that is not a regular file ends the program with the reason before it listens: no
// abort on a device that never ends, no hang on a FIFO without a writer.
TEST(KestrixSimProgram, TargetsThatAreNotRegularFilesEndWithTheReasonAndStatus64) {
    std::string pattern = (std::filesystem::temp_directory_path() / "pontiva-sim-XXXXXX").string();
    // mkdtemp replaces the six X's in place, which is why the name is copied to `dir` only
    // afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string dir = pattern;
    const std::string fifo = dir + "/fifo.target";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& target : {std::string("/dev/zero"), fifo, dir}) {
        SimProcess process({"--port", "0", "--target", target});
        // A program hanging on the FIFO would make Wait return -1 after 10 s, so it fails the test
        // instead of blocking it.
        EXPECT_EQ(process.Wait(), sim::kExitUsage) << target;
        EXPECT_NE(process.Stderr().find(target + ": not a regular file"), std::string::npos) << target;
    }
    ::unlink(fifo.c_str());
    ::rmdir(dir.c_str());
}

TEST(KestrixSimProgram, ATargetFileWithMistakesIsRefusedWithALineForEach) {
    const std::string path = testing::TempDir() + "/program_bad.target";
    {
        // The inner block closes the stream, so the text is on disk before the child reads it.
        std::ofstream out(path);
        out << "file a.c module a base 0x10\nfile a.c module b base 0x20\nfunction main a.c\n 1 goto\n";
    }
    SimProcess process({"--target", path});
    EXPECT_EQ(process.Wait(), sim::kExitUsage);
    EXPECT_EQ(process.Stderr(), "kestrix-sim: " + path + ": line 2: file a.c declared twice\nkestrix-sim: " + path +
                                    ": line 4: goto needs a line\n");
}

TEST(KestrixSimProgram, UsageListsEveryFault) {
    const std::string usage = sim::UsageText();
    // The names are looked up as plain text, parameter included, so renaming a placeholder such as
    // MS in the usage means changing it here too.
    for (const char* name : {"drop=N", "loss=P", "duplicate", "reorder", "busy=K", "wrong-id", "stale-toggle",
                             "delay=MS", "silent", "silent-after=N", "restart-after=N", "refuse=A.B.C.D", "calls=M"})
        EXPECT_NE(usage.find(name), std::string::npos) << name;
}

TEST(KestrixSimProgram, DefaultsAreLoopbackAndPort20000) {
    // Only the parser runs, so the test does not depend on port 20000 being free.
    std::string error;
    auto options = sim::ParseProgramOptions({}, &error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->server.bindAddress, "127.0.0.1");
    EXPECT_EQ(options->server.port, 20000);
    EXPECT_EQ(options->server.sim.packetLength, 1024);
    EXPECT_FALSE(options->trace);
    EXPECT_FALSE(options->server.sim.scriptHalts);
    options = sim::ParseProgramOptions({"--script-halts"}, &error);
    ASSERT_TRUE(options) << error;
    EXPECT_TRUE(options->server.sim.scriptHalts);
}

}  // namespace
