// The byte streams a DAP client reaches the adapter over: the process's standard input and output,
// or one TCP connection accepted on 127.0.0.1.
//
// Threads: Read is for one reader thread; Write may be called from any thread (whole writes are
// kept apart by a lock); Close from any thread makes a blocked Read return.
#pragma once

#include <cstddef>
#include <cstdint>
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
    // A connected socket, owned and closed by the connection.
    static std::unique_ptr<Connection> Socket(int fd);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Blocks until some bytes arrive. Returns their number, 0 at the end of the stream (or after
    // Close), -1 on an error.
    long Read(char* buffer, std::size_t size);
    // Writes all of `bytes`. False when the peer is gone; later writes then fail at once.
    bool Write(std::string_view bytes);
    // Ends the stream: a blocked Read returns 0, later writes fail. Idempotent.
    void Close();

private:
    Connection(int readFd, int writeFd, bool ownsFds);

    int readFd_;
    int writeFd_;
    bool ownsFds_;
    std::mutex writeMutex_;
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
    // Blocks until a client connects; null on an error.
    std::unique_ptr<Connection> Accept();

private:
    Listener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
    int fd_;
    std::uint16_t port_;
};

}  // namespace dap
