// The adapter's trace: every DAP message both ways, one line each, with the time it passed and its
// direction ("<-" from the client, "->" to it). Thread-safe; a trace whose file fails writes no more.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace platform {
class PrivateFile;
}

namespace dap {

class Trace {
public:
    static constexpr char kFromClient = '<';
    static constexpr char kToClient = '>';

    // Creates `path` for this user alone (platform/private_file.h: never through a link, never into
    // another user's file, never blocking). Nothing, with *error set, when that fails. At most
    // 64 MiB are written.
    static std::unique_ptr<Trace> Create(const std::string& path, std::string* error);
    ~Trace();
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    void Record(char direction, std::string_view body);

private:
    explicit Trace(std::unique_ptr<platform::PrivateFile> file);
    std::mutex mutex_;
    std::unique_ptr<platform::PrivateFile> file_;  // null once a write failed or the bound was met
    std::size_t written_ = 0;
};

}  // namespace dap
