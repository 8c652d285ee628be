// The adapter's trace: every DAP message both ways, one line each, with the time it passed and its
// direction ("<-" from the client, "->" to it). Thread-safe; a trace whose file fails writes no more.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace dap {

class Trace {
public:
    static constexpr char kFromClient = '<';
    static constexpr char kToClient = '>';

    // Creates `path` for this user alone, never through a link nor over a file that is there.
    // Nothing, with *error set, when that fails.
    static std::unique_ptr<Trace> Create(const std::string& path, std::string* error);
    ~Trace();
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    void Record(char direction, std::string_view body);

private:
    explicit Trace(std::FILE* file) : file_(file) {}
    std::mutex mutex_;
    std::FILE* file_;
};

}  // namespace dap
