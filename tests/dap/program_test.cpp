// The pontiva-dap program: --port against clients that are not what it serves (a web page's plain
// HTTP request, a client that connects and says nothing, one that never reads, a program of another
// user: each loses its own connection, the server goes on and answers the next client), and the trace of --trace and
// of PONTIVA_DAP_TRACE.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dap/framing.h"
#include "dap/messages.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The product's 30 s for a silent client, and room for a loaded machine.
constexpr auto kWait = 120s;

// Reads what arrives on `fd` until `done` holds for it, the stream ends or the deadline passes.
// Returns false when the deadline passed first.
template <typename Done>
bool ReadUntil(int fd, std::string& text, Done done, Clock::time_point deadline, bool* ended = nullptr) {
    while (!done(text)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            if (ended) *ended = true;
            return done(text);
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

// pontiva-dap --port 0, its port read from its first line, its standard error collected.
class Server {
public:
    Server() {
        int out[2], err[2];
        if (::pipe(out) != 0 || ::pipe(err) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            ::close(out[0]);
            ::close(err[0]);
            ::execl(PONTIVA_DAP_PROGRAM, PONTIVA_DAP_PROGRAM, "--port", "0", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
        std::string first;
        ReadUntil(
            out_, first, [](const std::string& t) { return t.find('\n') != std::string::npos; }, Clock::now() + kWait);
        const std::string prefix = "pontiva-dap: listening on 127.0.0.1:";
        if (first.rfind(prefix, 0) == 0) port_ = static_cast<std::uint16_t>(std::stoi(first.substr(prefix.size())));
    }
    ~Server() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ::close(out_);
        ::close(err_);
    }
    std::uint16_t port() const { return port_; }
    bool Running() { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    // Waits until standard error holds `text`.
    bool SaidOnStderr(const std::string& text) {
        return ReadUntil(
            err_, stderr_, [&](const std::string& t) { return t.find(text) != std::string::npos; },
            Clock::now() + kWait);
    }
    const std::string& Stderr() const { return stderr_; }

private:
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    std::uint16_t port_ = 0;
    std::string stderr_;
};

// `receiveBuffer`: the socket's receive buffer, if given (set before connecting, so that the
// window offered stays small).
int Connect(std::uint16_t port, int receiveBuffer = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const std::string& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// True when the connection ends without a single byte from the server.
bool EndsUnanswered(int fd) {
    std::string text;
    bool ended = false;
    ReadUntil(
        fd, text, [](const std::string&) { return false; }, Clock::now() + kWait, &ended);
    return ended && text.empty();
}

// A client of this user is served: initialize answered with success.
bool InitializeIsAnswered(int fd) {
    if (!SendAll(fd, dap::EncodeFrame(R"({"seq":1,"type":"request","command":"initialize","arguments":{}})")))
        return false;
    std::string text;
    return ReadUntil(
               fd, text, [](const std::string& t) { return t.find("\"command\":\"initialize\"") != std::string::npos; },
               Clock::now() + kWait) &&
           text.find("\"success\":true") != std::string::npos;
}

// Writes `chunk` to `fd` again and again, reading nothing, until the other side ends the stream.
// False when the deadline passed first.
bool WriteUntilCutOff(int fd, const std::string& chunk, Clock::time_point deadline) {
    ::signal(SIGPIPE, SIG_IGN);
    std::string_view rest = chunk;
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        if (p.revents & (POLLERR | POLLHUP)) return true;
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return true;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
        if (rest.empty()) rest = chunk;
    }
    return false;
}

// Requests that are answered at once (before attach: "not attached").
std::string ThreadsRequests(int count) {
    std::string requests;
    for (int i = 0; i < count; ++i)
        requests +=
            dap::EncodeFrame(R"({"seq":)" + std::to_string(i + 2) + R"(,"type":"request","command":"threads"})");
    return requests;
}

TEST(DapPort, APlainHttpRequestEndsItsOwnConnectionOnly) {
    Server server;
    ASSERT_NE(server.port(), 0);
    const int web = Connect(server.port());
    ASSERT_GE(web, 0);
    ASSERT_TRUE(SendAll(web, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://example.org\r\n\r\n"));
    EXPECT_TRUE(EndsUnanswered(web));
    ::close(web);
    EXPECT_TRUE(server.SaidOnStderr("pontiva-dap: broken message header: ")) << server.Stderr();
    const int client = Connect(server.port());
    ASSERT_GE(client, 0);
    EXPECT_TRUE(InitializeIsAnswered(client));
    ::close(client);
    EXPECT_TRUE(server.Running());
}

TEST(DapPort, AClientSilentBeforeInitializeIsDroppedAndTheNextServed) {
    Server server;
    ASSERT_NE(server.port(), 0);
    const int silent = Connect(server.port());
    ASSERT_GE(silent, 0);
    // The next client waits in the queue meanwhile.
    const int next = Connect(server.port());
    ASSERT_GE(next, 0);
    EXPECT_TRUE(EndsUnanswered(silent));
    ::close(silent);
    EXPECT_TRUE(server.SaidOnStderr("pontiva-dap: no initialize within 30 s: the client is dropped"));
    EXPECT_TRUE(InitializeIsAnswered(next));
    ::close(next);
}

TEST(DapPort, AClientThatReadsNothingLosesItsConnectionAndTheNextIsServed) {
    Server server;
    ASSERT_NE(server.port(), 0);
    // A small receive window keeps the sockets between them small.
    const int deaf = Connect(server.port(), 4096);
    ASSERT_GE(deaf, 0);
    // Far more answers than the sockets between them hold, though fewer than the outbound queue
    // takes, then disconnect; nothing is read.
    std::string requests;
    constexpr int kRequests = 4000;
    static_assert(kRequests + 1 < dap::kMaxQueuedMessages);
    for (int i = 0; i < kRequests; ++i)
        requests += dap::EncodeFrame(R"({"seq":)" + std::to_string(i + 1) + R"(,"type":"request","command":"x"})");
    requests +=
        dap::EncodeFrame(R"({"seq":)" + std::to_string(kRequests + 1) + R"(,"type":"request","command":"disconnect"})");
    ASSERT_TRUE(SendAll(deaf, requests));
    const int next = Connect(server.port());
    ASSERT_GE(next, 0);
    EXPECT_TRUE(InitializeIsAnswered(next));
    ::close(next);
    ::close(deaf);
}

// A client that asks and asks and never reads: what waits for it reaches the outbound queue's
// bounds, its connection is ended (the adapter does not grow by the client's own traffic), and
// the next client is served.
TEST(DapPort, AClientThatOnlyWritesIsCutOffAtTheQueueBoundAndTheNextIsServed) {
    Server server;
    ASSERT_NE(server.port(), 0);
    const int deaf = Connect(server.port());
    ASSERT_GE(deaf, 0);
    ::fcntl(deaf, F_SETFL, ::fcntl(deaf, F_GETFL) | O_NONBLOCK);
    const std::string initialize =
        dap::EncodeFrame(R"({"seq":1,"type":"request","command":"initialize","arguments":{}})");
    ASSERT_TRUE(SendAll(deaf, initialize));
    EXPECT_TRUE(WriteUntilCutOff(deaf, ThreadsRequests(1000), Clock::now() + kWait));
    ::close(deaf);
    EXPECT_TRUE(
        server.SaidOnStderr("pontiva-dap: the client reads too little: more than 4096 messages or 8388608 "
                            "bytes wait for it; its connection is ended"))
        << server.Stderr();
    const int next = Connect(server.port());
    ASSERT_GE(next, 0);
    EXPECT_TRUE(InitializeIsAnswered(next));
    ::close(next);
    EXPECT_TRUE(server.Running());
}

// The same on standard input and output: the adapter ends with the reason and status 1.
TEST(DapStdio, AClientThatOnlyWritesEndsTheAdapterWithStatusOne) {
    int in[2], out[2], err[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(err), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        ::execl(PONTIVA_DAP_PROGRAM, PONTIVA_DAP_PROGRAM, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    ::fcntl(in[1], F_SETFL, ::fcntl(in[1], F_GETFL) | O_NONBLOCK);
    EXPECT_TRUE(WriteUntilCutOff(in[1], ThreadsRequests(1000), Clock::now() + kWait));
    ::close(in[1]);
    std::string errors;
    ReadUntil(
        err[0], errors, [](const std::string&) { return false; }, Clock::now() + kWait);
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(out[0]);
    ::close(err[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(errors.find("pontiva-dap: the client reads too little: "), std::string::npos) << errors;
}

TEST(DapPort, AConnectionFromAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    Server server;
    ASSERT_NE(server.port(), 0);
    constexpr uid_t kOther = 65534;
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(kOther) != 0 || ::setuid(kOther) != 0) ::_exit(2);
        const int fd = Connect(server.port());
        if (fd < 0) ::_exit(3);
        // Whatever it asks is never read: the connection ends unanswered.
        SendAll(fd, dap::EncodeFrame(R"({"seq":1,"type":"request","command":"initialize","arguments":{}})"));
        ::_exit(EndsUnanswered(fd) ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(server.SaidOnStderr("refused: it belongs to user 65534")) << server.Stderr();
    const int mine = Connect(server.port());
    ASSERT_GE(mine, 0);
    EXPECT_TRUE(InitializeIsAnswered(mine));
    ::close(mine);
}

// pontiva-dap on standard input and output with `args` and `environment` added, fed `input`;
// its exit status (or -1) once it has ended, and what it wrote to standard error.
int RunStdio(const std::vector<std::string>& args, const std::vector<std::string>& environment,
             const std::string& input, std::string* errors) {
    ::signal(SIGPIPE, SIG_IGN);  // an adapter that ends early must not end the test
    int in[2], err[2];
    if (::pipe(in) != 0 || ::pipe(err) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::close(in[1]);
        ::close(err[0]);
        for (const std::string& variable : environment) ::putenv(const_cast<char*>(variable.c_str()));
        std::vector<char*> argv{const_cast<char*>(PONTIVA_DAP_PROGRAM)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(PONTIVA_DAP_PROGRAM, argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(err[1]);
    for (std::string_view rest = input; !rest.empty();) {
        const ssize_t n = ::write(in[1], rest.data(), rest.size());
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(in[1]);
    ReadUntil(
        err[0], *errors, [](const std::string&) { return false; }, Clock::now() + kWait);
    ::close(err[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class DapTrace : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ =
            std::filesystem::temp_directory_path() / ("pontiva-dap-trace-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::filesystem::path folder_;
    const std::string session_ =
        dap::EncodeFrame(R"({"seq":1,"type":"request","command":"initialize","arguments":{}})") +
        dap::EncodeFrame(R"({"seq":2,"type":"request","command":"disconnect","arguments":{}})");
};

TEST_F(DapTrace, EveryMessageBothWaysWithItsTime) {
    // From the command line, and from the environment for clients that start the adapter.
    struct Row {
        std::vector<std::string> args;
        std::vector<std::string> environment;
    };
    const std::string path = (folder_ / "dap.trace").string();
    for (const Row& row : {Row{{"--trace", path}, {}}, Row{{}, {"PONTIVA_DAP_TRACE=" + path}}}) {
        std::filesystem::remove(path);
        std::string errors;
        ASSERT_EQ(RunStdio(row.args, row.environment, session_, &errors), 0) << errors;
        const std::string trace = ReadFile(path);
        std::istringstream lines(trace);
        std::vector<std::string> seen;
        for (std::string line; std::getline(lines, line);) seen.push_back(line);
        ASSERT_EQ(seen.size(), 4u) << trace;
        const std::vector<std::pair<std::string, std::string>> expected = {
            {" <- ", "\"command\":\"initialize\""},
            {" -> ", "\"command\":\"initialize\""},
            {" <- ", "\"command\":\"disconnect\""},
            {" -> ", "\"command\":\"disconnect\""},
        };
        for (std::size_t i = 0; i < seen.size(); ++i) {
            // HH:MM:SS.mmm, the direction, the body.
            EXPECT_EQ(seen[i].substr(12, 4), expected[i].first) << seen[i];
            EXPECT_NE(seen[i].find(expected[i].second), std::string::npos) << seen[i];
            EXPECT_EQ(seen[i][2], ':');
            EXPECT_EQ(seen[i][8], '.');
        }
        EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
}

TEST_F(DapTrace, ALinkInThePlaceOfTheTraceIsRefusedAndItsTargetLeftAlone) {
    const auto target = folder_ / "precious";
    { std::ofstream(target) << "keep me\n"; }
    const auto link = folder_ / "dap.trace";
    std::filesystem::create_symlink(target, link);
    std::string errors;
    EXPECT_EQ(RunStdio({"--trace", link.string()}, {}, session_, &errors), 1);
    EXPECT_EQ(errors.rfind("pontiva-dap: ", 0), 0u) << errors;
    EXPECT_EQ(ReadFile(target), "keep me\n");
}

}  // namespace
