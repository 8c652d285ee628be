// The byte streams a DAP client reaches the adapter over: the process's standard input and output,
// or one TCP connection accepted on 127.0.0.1 from a process of the adapter's own user. Everything
// that is particular to the system (sockets, descriptors, poll) lives here and in its .cpp (on
// Windows dap/win32/transport.cpp).
//
// Threads: Read is for one reader thread; Write for one writer thread at a time; Close from any
// thread makes a blocked Read return (on Linux's standard input within a short turn; Windows
// cannot end a blocked read of a console or pipe that way) and a blocked Write fail.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace dap {

class Connection {
public:
    // Standard input and output (not closed by Close: only shut for reading).
    static std::unique_ptr<Connection> Stdio();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // What Read returns besides a number of bytes.
    static constexpr long kEnd = 0;        // the end of the stream (or Close)
    static constexpr long kError = -1;     // the stream failed
    static constexpr long kTimedOut = -2;  // nothing arrived within the wait

    // Waits until some bytes arrive (at most `wait`, if given) and returns their number, or one of
    // the values above.
    long Read(char* buffer, std::size_t size, std::optional<std::chrono::milliseconds> wait = std::nullopt);
    // Writes all of `bytes`. False when the peer is gone or Close was called meanwhile (also while
    // the peer reads nothing); later writes then fail at once.
    bool Write(std::string_view bytes);
    // Ends the stream: a blocked Read returns, later writes fail. Idempotent.
    void Close();

private:
    friend class Listener;
    Connection(std::intptr_t readFd, std::intptr_t writeFd, bool ownsFds);

    std::intptr_t readFd_;  // descriptors, or on Windows handles and sockets (dap/win32/)
    std::intptr_t writeFd_;
    bool ownsFds_;
    std::mutex mutex_;
    bool writeFailed_ = false;
    bool closed_ = false;
};

// A listening TCP socket on 127.0.0.1 that accepts one client at a time.
class Listener {
public:
    // Binds 127.0.0.1:port (0 picks a free port). Nothing, with *error set, when that fails.
    static std::unique_ptr<Listener> Open(std::uint16_t port, std::string* error);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::uint16_t Port() const { return port_; }
    // Blocks until a client of this user connects; a connection from another user (or one whose
    // owner the system cannot tell) is closed at once and `refused` told why. Null on an error.
    std::unique_ptr<Connection> Accept(const std::function<void(const std::string& why)>& refused);

private:
    Listener(std::intptr_t fd, std::uint16_t port) : fd_(fd), port_(port) {}
    std::intptr_t fd_;
    std::uint16_t port_;
};

}  // namespace dap
