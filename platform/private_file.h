// A file that only this user may read, made for writing a trace or a record of a session.
//
// Create never follows a symbolic link, never blocks on a FIFO or a device, and never writes into a
// file of another user or one that has other names (hard links): each of these is refused with the
// reason. A regular file of this user that already exists is emptied and made private; otherwise the
// file is made. The file's mode is 0600 either way.
//
// Writes block the calling thread until the bytes are handed to the system. One object may be used
// by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace platform {

class PrivateFile {
public:
    // The file at `path`, empty and ready for writing; nothing and *error set (the path and the
    // reason) when it cannot be made safely.
    static std::unique_ptr<PrivateFile> Create(const std::string& path, std::string* error);
    ~PrivateFile();
    PrivateFile(const PrivateFile&) = delete;
    PrivateFile& operator=(const PrivateFile&) = delete;

    // Appends all of `bytes`; false and *error set (the reason) when the system did not take them.
    bool Write(std::span<const std::uint8_t> bytes, std::string* error);
    bool Write(std::string_view text, std::string* error);

private:
    explicit PrivateFile(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;  // the system's handle of the open file (a descriptor here)
};

}  // namespace platform
