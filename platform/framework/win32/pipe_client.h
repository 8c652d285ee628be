// LinePipeClient: the client side of a LinePipeServer: sends one request line and reads the reply's
// lines up to the empty line that ends it.
//
// Threads: one at a time.
#pragma once

#include "platform/framework/win32/windows_api.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace win32 {

class LinePipeClient {
public:
    LinePipeClient() = default;
    ~LinePipeClient();
    LinePipeClient(const LinePipeClient&) = delete;
    LinePipeClient& operator=(const LinePipeClient&) = delete;

    // Connects to `\\.\pipe\NAME`, waiting up to `timeout` for the pipe to appear or to be free.
    bool Connect(const std::wstring& name, std::chrono::milliseconds timeout);
    // The reply's lines; nullopt when the connection failed.
    std::optional<std::vector<std::string>> Request(const std::string& line);
    void Close();

private:
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    std::string pending_;
};

}  // namespace win32
