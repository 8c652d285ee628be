#include "dap/trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

namespace dap {

namespace {

// A trace ends here: a client that floods must not fill the disk.
constexpr long kMaxTraceBytes = 64L * 1024 * 1024;

// Opens `path` for writing as this user's own regular file: never through a link, never into
// another user's file, never waiting on a FIFO or a device. Truncated only once it is known to be
// ours. -1 with *error set otherwise.
int OpenPrivateFile(const std::string& path, std::string* error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return -1;
    }
    struct stat st {};
    const char* refusal = nullptr;
    if (::fstat(fd, &st) != 0)
        refusal = "cannot be examined";
    else if (!S_ISREG(st.st_mode))
        refusal = "is not a regular file";
    else if (st.st_uid != ::geteuid())
        refusal = "belongs to another user";
    else if (st.st_nlink != 1)
        refusal = "has more than one name";
    if (refusal) {
        *error = path + " " + refusal;
        ::close(fd);
        return -1;
    }
    if (::ftruncate(fd, 0) != 0 || ::fchmod(fd, 0600) != 0 || ::fcntl(fd, F_SETFL, 0) != 0) {
        *error = "cannot prepare " + path + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::unique_ptr<Trace> Trace::Create(const std::string& path, std::string* error) {
    const int fd = OpenPrivateFile(path, error);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "w");
    if (!file) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<Trace>(new Trace(file));
}

Trace::~Trace() {
    if (file_) std::fclose(file_);
}

void Trace::Record(char direction, std::string_view body) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    std::lock_guard lock(mutex_);
    if (!file_) return;
    if (std::ftell(file_) > kMaxTraceBytes) {
        std::fputs("pontiva-dap: the trace ends here: it reached its bound\n", file_);
        std::fclose(file_);
        file_ = nullptr;
        return;
    }
    std::fprintf(file_, "%s.%03d %s ", stamp, static_cast<int>(millis), direction == kFromClient ? "<-" : "->");
    std::fwrite(body.data(), 1, body.size(), file_);
    std::fputc('\n', file_);
    if (std::fflush(file_) != 0) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

}  // namespace dap
