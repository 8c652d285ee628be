// LinePipeServer: a named pipe that answers requests of the same user's processes, one line
// (UTF-8, ended by "\n") in, the handler's lines out, then an empty line. One client at a time;
// a client may send any number of requests. The pipe's access list admits only the user the
// program runs as, remote clients are refused, and each client's process must belong to that
// user too.
//
// Threads: Start and Stop on one thread; the handler runs on the server's own thread.
#pragma once

#include "platform/framework/win32/windows_api.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace win32 {

class LinePipeServer {
public:
    // Gets one request line (without its end) and returns the reply's lines (none may be empty or
    // hold a line break).
    using Handler = std::function<std::vector<std::string>(const std::string& request)>;

    LinePipeServer(std::wstring name, Handler handler);
    // Stop().
    ~LinePipeServer();
    LinePipeServer(const LinePipeServer&) = delete;
    LinePipeServer& operator=(const LinePipeServer&) = delete;

    // Starts serving `\\.\pipe\NAME`; false when the pipe cannot be made (another holds it).
    bool Start();
    // Ends the client's connection and the server's thread; waits for it.
    void Stop();
    const std::wstring& Name() const { return name_; }

private:
    void Serve(HANDLE first);
    bool Wait(HANDLE pipe, OVERLAPPED& overlapped, BOOL started, DWORD* transferred);
    HANDLE MakePipe(bool first);
    bool ClientIsSameUser(HANDLE pipe) const;

    const std::wstring name_;
    Handler handler_;
    HANDLE stopEvent_ = nullptr;
    std::thread thread_;
    std::vector<unsigned char> userSid_;
};

// The security identifier of the user the process runs as, or empty.
std::vector<unsigned char> ProcessUserSid(HANDLE process);

}  // namespace win32
