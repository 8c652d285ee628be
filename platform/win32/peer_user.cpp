// The peer socket's owner on Windows: the TCP table with owning process ids finds the process at
// the other end (its 127.0.0.1:peerPort connected to our 127.0.0.1:localPort); that process's token
// names its user, compared with the user of this process's token.
#include <iphlpapi.h>
#include <sddl.h>
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <memory>
#include <vector>

#include "platform/peer_user.h"

namespace platform {
namespace {

struct HandleCloser {
    void operator()(HANDLE h) const {
        if (h) ::CloseHandle(h);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

std::string Failed(const char* what, DWORD code) {
    return std::string(what) + " failed (" + std::to_string(code) + ")";
}

// The user SID of a process's token, copied; empty with *detail set when it cannot be read.
std::vector<unsigned char> TokenUser(HANDLE process, std::string* detail) {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) {
        *detail = Failed("OpenProcessToken", ::GetLastError());
        return {};
    }
    Handle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), ::TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !::GetTokenInformation(token.get(), ::TokenUser, buffer.data(), size, &size)) {
        *detail = Failed("GetTokenInformation", ::GetLastError());
        return {};
    }
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    std::vector<unsigned char> copy(::GetLengthSid(sid));
    ::CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid);
    return copy;
}

std::string SidText(const std::vector<unsigned char>& sid) {
    char* text = nullptr;
    if (!::ConvertSidToStringSidA(const_cast<unsigned char*>(sid.data()), &text)) return "another user";
    std::string result = std::string("user ") + text;
    ::LocalFree(text);
    return result;
}

}  // namespace

PeerUser LoopbackPeerUser(std::uint16_t localPort, std::uint16_t peerPort, std::string* detail) {
    std::string ignored;
    std::string& why = detail ? *detail : ignored;
    std::vector<unsigned char> table;
    DWORD size = 0;
    DWORD rc = ERROR_INSUFFICIENT_BUFFER;
    for (int attempt = 0; attempt < 4 && rc == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        table.resize(size);
        rc = ::GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE, AF_INET,
                                   TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    }
    if (rc != NO_ERROR) {
        why = Failed("GetExtendedTcpTable", rc);
        return PeerUser::kUnknown;
    }
    const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
    const DWORD loopback = htonl(INADDR_LOOPBACK);
    DWORD pid = 0;
    bool found = false;
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = rows->table[i];
        if (row.dwLocalAddr == loopback && ntohs(static_cast<u_short>(row.dwLocalPort)) == peerPort &&
            row.dwRemoteAddr == loopback && ntohs(static_cast<u_short>(row.dwRemotePort)) == localPort) {
            pid = row.dwOwningPid;
            found = true;
            break;
        }
    }
    if (!found) {
        why = "no such connection in the system's TCP table";
        return PeerUser::kUnknown;
    }
    const std::vector<unsigned char> ours = TokenUser(::GetCurrentProcess(), &why);
    if (ours.empty()) return PeerUser::kUnknown;
    Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) {
        // A process of another user is not ours to open.
        why = "process " + std::to_string(pid) + " (" + Failed("OpenProcess", ::GetLastError()) + ")";
        return PeerUser::kUnknown;
    }
    const std::vector<unsigned char> theirs = TokenUser(process.get(), &why);
    if (theirs.empty()) return PeerUser::kUnknown;
    if (::EqualSid(const_cast<unsigned char*>(ours.data()), const_cast<unsigned char*>(theirs.data())))
        return PeerUser::kSame;
    why = SidText(theirs);
    return PeerUser::kOther;
}

}  // namespace platform
