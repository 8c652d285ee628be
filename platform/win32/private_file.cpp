// PrivateFile on Windows. The file is opened without following a symbolic link or junction
// (FILE_FLAG_OPEN_REPARSE_POINT), refused when it is not a plain disk file or has other names, and
// only then emptied. Who may read it comes from the folder's inherited access list (a user's own
// folders are that user's); the file's owner is not compared here.
#include <windows.h>

#include <algorithm>

#include "platform/codepage.h"
#include "platform/private_file.h"

namespace platform {
namespace {

std::string Reason(const std::string& path, const std::string& why) { return "cannot make " + path + ": " + why; }

std::string SystemText(DWORD code) {
    char text[256] = {};
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                     sizeof text, nullptr);
    std::string result(text, n);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == '.'))
        result.pop_back();
    return result.empty() ? "error " + std::to_string(code) : result;
}

HANDLE HandleOf(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

std::unique_ptr<PrivateFile> PrivateFile::Create(const std::string& path, std::string* error) {
    std::string ignored;
    std::string& reason = error ? *error : ignored;
    const std::u16string wide = NarrowToWide(path);
    // OPEN_ALWAYS, not CREATE_ALWAYS: nothing is changed before the file is known to be a plain one.
    const HANDLE handle =
        ::CreateFileW(reinterpret_cast<const wchar_t*>(wide.c_str()), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        reason = Reason(path, SystemText(::GetLastError()));
        return nullptr;
    }
    std::unique_ptr<PrivateFile> file(new PrivateFile(reinterpret_cast<std::intptr_t>(handle)));
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        reason = Reason(path, "not a regular file");
        return nullptr;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        reason = Reason(path, "it is a symbolic link");
        return nullptr;
    }
    if (info.nNumberOfLinks > 1) {
        reason = Reason(path, "it has other names (hard links)");
        return nullptr;
    }
    if (!::SetEndOfFile(handle)) {
        reason = Reason(path, SystemText(::GetLastError()));
        return nullptr;
    }
    return file;
}

PrivateFile::~PrivateFile() { ::CloseHandle(HandleOf(handle_)); }

bool PrivateFile::Write(std::span<const std::uint8_t> bytes, std::string* error) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(HandleOf(handle_), bytes.data() + done, chunk, &written, nullptr) || written == 0) {
            if (error) *error = written == 0 ? "nothing written" : SystemText(::GetLastError());
            return false;
        }
        done += written;
    }
    return true;
}

bool PrivateFile::Write(std::string_view text, std::string* error) {
    return Write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), error);
}

}  // namespace platform
