/*
 * Appends each message as one line, stamped with the local time to the millisecond, until a write
 * fails or the size bound is met. Record builds its line before it takes the lock, so threads wait
 * for each other only around the size check and the write. A null file_ is the off state, and
 * nothing turns the trace on again.
 */
#include "dap/trace.h"

#include <chrono>
#include <ctime>

#include "platform/private_file.h"

namespace dap {

namespace {

// A trace ends here: a client that floods must not fill the disk.
constexpr std::size_t kMaxTraceBytes = 64 * 1024 * 1024;

}  // namespace

std::unique_ptr<Trace> Trace::Create(const std::string& path, std::string* error) {
    auto file = platform::PrivateFile::Create(path, error);
    if (!file) return nullptr;
    return std::unique_ptr<Trace>(new Trace(std::move(file)));
}

Trace::Trace(std::unique_ptr<platform::PrivateFile> file) : file_(std::move(file)) {}

// Defined here because destroying file_ needs the complete PrivateFile, which the header only
// declares.
Trace::~Trace() = default;

void Trace::Record(char direction, std::string_view body) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char stamp[32];
    const std::size_t length = std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    std::string line(stamp, length);
    line += '.';
    // Zero-padded by hand: 45 ms gives 0, 4 and 5, so the stamp ends in ".045".
    line += static_cast<char>('0' + millis / 100);
    line += static_cast<char>('0' + millis / 10 % 10);
    line += static_cast<char>('0' + millis % 10);
    line += direction == kFromClient ? " <- " : " -> ";
    line.append(body);
    line += '\n';
    std::lock_guard lock(mutex_);
    if (!file_) return;
    std::string error;
    // A line that would pass the bound is dropped whole, never cut, and the closing note takes its
    // place.
    if (written_ + line.size() > kMaxTraceBytes) {
        file_->Write("pontiva-dap: the trace ends here: it reached 67108864 bytes\n", &error);
        file_.reset();
        return;
    }
    written_ += line.size();
    if (!file_->Write(line, &error)) file_.reset();
}

}  // namespace dap
