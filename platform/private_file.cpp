#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

std::string Reason(const std::string& path, const char* why) { return "cannot make " + path + ": " + why; }

}  // namespace

std::unique_ptr<PrivateFile> PrivateFile::Create(const std::string& path, std::string* error) {
    std::string ignored;
    std::string& reason = error ? *error : ignored;
    // No O_TRUNC here: nothing is changed before the file is known to be ours. O_NONBLOCK keeps a
    // FIFO without a reader from holding the open.
    const int descriptor =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, S_IRUSR | S_IWUSR);
    if (descriptor < 0) {
        reason = Reason(path, errno == ELOOP ? "it is a symbolic link" : std::strerror(errno));
        return nullptr;
    }
    std::unique_ptr<PrivateFile> file(new PrivateFile(descriptor));
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        reason = Reason(path, std::strerror(errno));
        return nullptr;
    }
    if (!S_ISREG(status.st_mode)) {
        reason = Reason(path, "not a regular file");
        return nullptr;
    }
    if (status.st_uid != ::geteuid()) {
        reason = Reason(path, "it belongs to another user");
        return nullptr;
    }
    if (status.st_nlink > 1) {
        reason = Reason(path, "it has other names (hard links)");
        return nullptr;
    }
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (::fchmod(descriptor, S_IRUSR | S_IWUSR) != 0 || ::ftruncate(descriptor, 0) != 0 || flags < 0 ||
        ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        reason = Reason(path, std::strerror(errno));
        return nullptr;
    }
    return file;
}

PrivateFile::~PrivateFile() { ::close(static_cast<int>(handle_)); }

bool PrivateFile::Write(std::span<const std::uint8_t> bytes, std::string* error) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(static_cast<int>(handle_), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (error) *error = n < 0 ? std::strerror(errno) : "nothing written";
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool PrivateFile::Write(std::string_view text, std::string* error) {
    return Write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), error);
}

}  // namespace platform
