#include "platform/framework/win32/pipe_server.h"

#include <sddl.h>

namespace win32 {

namespace {

constexpr DWORD kBufferSize = 64 * 1024;
constexpr std::size_t kLongestRequest = 64 * 1024;

}  // namespace

std::vector<unsigned char> ProcessUserSid(HANDLE process) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    std::vector<unsigned char> sid;
    if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
        const DWORD length = ::GetLengthSid(user);
        sid.assign(static_cast<unsigned char*>(user), static_cast<unsigned char*>(user) + length);
    }
    ::CloseHandle(token);
    return sid;
}

LinePipeServer::LinePipeServer(std::wstring name, Handler handler)
    : name_(L"\\\\.\\pipe\\" + std::move(name)), handler_(std::move(handler)) {}

LinePipeServer::~LinePipeServer() { Stop(); }

HANDLE LinePipeServer::MakePipe(bool first) {
    // Only the program's own user may open the pipe.
    std::wstring sddl = L"D:P";
    LPWSTR sidText = nullptr;
    if (!userSid_.empty() && ::ConvertSidToStringSidW(reinterpret_cast<PSID>(userSid_.data()), &sidText)) {
        sddl += L"(A;;GA;;;" + std::wstring(sidText) + L")";
        ::LocalFree(sidText);
    } else {
        sddl += L"(A;;GA;;;OW)";
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                &attributes.lpSecurityDescriptor, nullptr))
        return INVALID_HANDLE_VALUE;
    const DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    HANDLE pipe = ::CreateNamedPipeW(name_.c_str(), openMode,
                                     PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                     kBufferSize, kBufferSize, 0, &attributes);
    ::LocalFree(attributes.lpSecurityDescriptor);
    return pipe;
}

bool LinePipeServer::Start() {
    if (thread_.joinable()) return true;
    userSid_ = ProcessUserSid(::GetCurrentProcess());
    HANDLE first = MakePipe(true);
    if (first == INVALID_HANDLE_VALUE) return false;
    stopEvent_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([this, first] { Serve(first); });
    return true;
}

void LinePipeServer::Stop() {
    if (!thread_.joinable()) return;
    ::SetEvent(stopEvent_);
    thread_.join();
    ::CloseHandle(stopEvent_);
    stopEvent_ = nullptr;
}

bool LinePipeServer::Wait(HANDLE pipe, OVERLAPPED& overlapped, BOOL started, DWORD* transferred) {
    if (!started) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_PIPE_CONNECTED) return true;  // a client came before the wait
        if (error != ERROR_IO_PENDING) return false;
    }
    HANDLE events[2] = {overlapped.hEvent, stopEvent_};
    if (::WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
        ::CancelIo(pipe);
        ::WaitForSingleObject(overlapped.hEvent, INFINITE);
        return false;
    }
    DWORD done = 0;
    if (!::GetOverlappedResult(pipe, &overlapped, &done, FALSE)) return false;
    if (transferred != nullptr) *transferred = done;
    return true;
}

bool LinePipeServer::ClientIsSameUser(HANDLE pipe) const {
    ULONG clientId = 0;
    if (!::GetNamedPipeClientProcessId(pipe, &clientId)) return false;
    HANDLE client = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, clientId);
    if (client == nullptr) return false;
    const std::vector<unsigned char> sid = ProcessUserSid(client);
    ::CloseHandle(client);
    return !sid.empty() && sid.size() == userSid_.size() &&
           ::EqualSid(reinterpret_cast<PSID>(const_cast<unsigned char*>(sid.data())),
                      reinterpret_cast<PSID>(const_cast<unsigned char*>(userSid_.data())));
}

void LinePipeServer::Serve(HANDLE pipe) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    while (pipe != INVALID_HANDLE_VALUE && ::WaitForSingleObject(stopEvent_, 0) != WAIT_OBJECT_0) {
        ::ResetEvent(overlapped.hEvent);
        if (!Wait(pipe, overlapped, ::ConnectNamedPipe(pipe, &overlapped), nullptr)) {
            if (::WaitForSingleObject(stopEvent_, 0) == WAIT_OBJECT_0) break;
            ::DisconnectNamedPipe(pipe);
            continue;
        }
        if (ClientIsSameUser(pipe)) {
            std::string pending;
            char buffer[4096];
            bool open = true;
            while (open) {
                ::ResetEvent(overlapped.hEvent);
                DWORD got = 0;
                if (!Wait(pipe, overlapped, ::ReadFile(pipe, buffer, sizeof buffer, &got, &overlapped), &got) ||
                    got == 0)
                    break;
                pending.append(buffer, got);
                for (std::size_t end; open && (end = pending.find('\n')) != std::string::npos;) {
                    std::string request = pending.substr(0, end);
                    pending.erase(0, end + 1);
                    if (!request.empty() && request.back() == '\r') request.pop_back();
                    std::string reply;
                    for (const std::string& line : handler_(request)) reply += line + "\n";
                    reply += "\n";
                    ::ResetEvent(overlapped.hEvent);
                    DWORD written = 0;
                    open =
                        Wait(pipe, overlapped,
                             ::WriteFile(pipe, reply.data(), static_cast<DWORD>(reply.size()), &written, &overlapped),
                             &written);
                }
                if (pending.size() > kLongestRequest) break;  // no line end in sight: not a client of ours
            }
        }
        ::FlushFileBuffers(pipe);
        ::DisconnectNamedPipe(pipe);
    }
    if (pipe != INVALID_HANDLE_VALUE) ::CloseHandle(pipe);
    ::CloseHandle(overlapped.hEvent);
}

}  // namespace win32
