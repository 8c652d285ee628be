#include "platform/framework/win32/pipe_client.h"

namespace win32 {

LinePipeClient::~LinePipeClient() { Close(); }

void LinePipeClient::Close() {
    if (pipe_ != INVALID_HANDLE_VALUE) ::CloseHandle(pipe_);
    pipe_ = INVALID_HANDLE_VALUE;
    pending_.clear();
}

bool LinePipeClient::Connect(const std::wstring& name, std::chrono::milliseconds timeout) {
    Close();
    const std::wstring path = L"\\\\.\\pipe\\" + name;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pipe_ = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe_ != INVALID_HANDLE_VALUE) return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (::GetLastError() == ERROR_PIPE_BUSY) {
            ::WaitNamedPipeW(path.c_str(), static_cast<DWORD>(left.count()));
        } else {
            // Not there yet: the program is still starting. Look again in a moment.
            ::Sleep(static_cast<DWORD>(std::min<long long>(left.count(), 50)));
        }
    }
}

std::optional<std::vector<std::string>> LinePipeClient::Request(const std::string& line) {
    if (pipe_ == INVALID_HANDLE_VALUE) return std::nullopt;
    const std::string request = line + "\n";
    DWORD written = 0;
    if (!::WriteFile(pipe_, request.data(), static_cast<DWORD>(request.size()), &written, nullptr) ||
        written != request.size()) {
        Close();
        return std::nullopt;
    }
    std::vector<std::string> lines;
    for (;;) {
        for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            std::string got = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (got.empty()) return lines;
            lines.push_back(std::move(got));
        }
        char buffer[4096];
        DWORD read = 0;
        if (!::ReadFile(pipe_, buffer, sizeof buffer, &read, nullptr) || read == 0) {
            Close();
            return std::nullopt;
        }
        pending_.append(buffer, read);
    }
}

}  // namespace win32
