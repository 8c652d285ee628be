// RunProcess on Windows: CreateProcess with pipes for the two outputs, each read by a thread of its
// own. A Windows program writes "\r\n" line ends; they are handed back as "\n", so that a test
// compares the same texts on both systems (RunProcessKeepingLineEnds keeps them).
#include <windows.h>

#include <thread>

#include "tests/support/process.h"

namespace test_support {
namespace {

// One argument quoted so that the C runtime's parser of the child gives it back unchanged.
std::string Quoted(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') backslashes = backslashes * 2 + 1;
        out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

void ReadAll(HANDLE pipe, std::string* sink) {
    char buffer[4096];
    DWORD n = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) sink->append(buffer, n);
}

std::string WithoutCarriageReturns(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

}  // namespace

ProcessResult RunProcessKeepingLineEnds(const std::string& program, const std::vector<std::string>& args,
                                        std::chrono::seconds timeout) {
    ProcessResult result;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    if (!::CreatePipe(&outRead, &outWrite, &inherit, 0)) return result;
    if (!::CreatePipe(&errRead, &errWrite, &inherit, 0)) {
        ::CloseHandle(outRead);
        ::CloseHandle(outWrite);
        return result;
    }
    ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    HANDLE input =
        ::CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);

    std::string commandLine = Quoted(program);
    for (const auto& arg : args) commandLine += " " + Quoted(arg);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION info{};
    const BOOL started = ::CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                          nullptr, &startup, &info);
    ::CloseHandle(outWrite);
    ::CloseHandle(errWrite);
    if (input != INVALID_HANDLE_VALUE) ::CloseHandle(input);
    if (!started) {
        ::CloseHandle(outRead);
        ::CloseHandle(errRead);
        return result;
    }
    std::thread outReader(ReadAll, outRead, &result.out);
    std::thread errReader(ReadAll, errRead, &result.err);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
    if (::WaitForSingleObject(info.hProcess, static_cast<DWORD>(ms)) != WAIT_OBJECT_0) {
        ::TerminateProcess(info.hProcess, 128 + 9);
        ::WaitForSingleObject(info.hProcess, INFINITE);
    }
    outReader.join();
    errReader.join();
    DWORD code = 0;
    ::GetExitCodeProcess(info.hProcess, &code);
    result.exitCode = static_cast<int>(code);
    ::CloseHandle(info.hProcess);
    ::CloseHandle(info.hThread);
    ::CloseHandle(outRead);
    ::CloseHandle(errRead);
    return result;
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         std::chrono::seconds timeout) {
    ProcessResult result = RunProcessKeepingLineEnds(program, args, timeout);
    result.out = WithoutCarriageReturns(result.out);
    result.err = WithoutCarriageReturns(result.err);
    return result;
}

}  // namespace test_support
