// Runs a program as a child process and collects what it printed and how it ended.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace test_support {

struct ProcessResult {
    int exitCode = -1;  // the exit status, or 128 + signal number; -1 if it could not be started
    std::string out;
    std::string err;
};

// Starts `program` with `args`, with standard input closed, and waits for it to end. A child still
// running after `timeout` is killed (exitCode 128 + SIGKILL). Blocks the calling thread.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         std::chrono::seconds timeout = std::chrono::seconds(60));

#ifdef _WIN32
// RunProcess hands "\r\n" back as "\n"; this keeps the output as the program wrote it.
ProcessResult RunProcessKeepingLineEnds(const std::string& program, const std::vector<std::string>& args,
                                        std::chrono::seconds timeout = std::chrono::seconds(60));
#endif

}  // namespace test_support
