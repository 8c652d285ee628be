#include "tests/editor/com/com_process.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/codepage.h"
#include "platform/com/bstr.h"

#ifndef PONTIVA_EC_STANDIN_EXE
#error "the build names the stand-in editor program"
#endif

namespace comtest {
namespace {

// Waits for `condition`, checking it every few milliseconds, up to `deadline`.
template <class F>
bool WaitUntil(F condition, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

std::string Narrow(const std::wstring& wide) {
    return platform::WideToNarrow(std::u16string_view(com::AsUtf16(wide.c_str()), wide.size()));
}

std::wstring WindowsPath(const std::string& path) {
    if (path.empty() || path[0] != '/') return com::OleFromNarrow(path);
    // Wine offers the conversion of its host's paths; Windows never sees such a path.
    using ToDos = WCHAR* (*)(const char*);
    const auto toDos = reinterpret_cast<ToDos>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    if (!toDos) return com::OleFromNarrow(path);
    WCHAR* dos = toDos(path.c_str());
    if (!dos) return com::OleFromNarrow(path);
    std::wstring result(dos);
    ::HeapFree(::GetProcessHeap(), 0, dos);
    return result;
}

std::wstring StandinProgram() { return WindowsPath(PONTIVA_EC_STANDIN_EXE); }

ProcessResult Run(const std::wstring& commandLine, std::chrono::milliseconds deadline) {
    ProcessResult result;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return result;
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process{};
    std::wstring line = commandLine;
    const BOOL started =
        ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    const DWORD startError = started ? 0 : ::GetLastError();  // before CloseHandle can replace it
    ::CloseHandle(writeEnd);
    if (!started) {
        ::CloseHandle(readEnd);
        result.output = "cannot start the program: error " + std::to_string(startError);
        return result;
    }
    result.started = true;
    std::thread reader([&] {
        char chunk[4096];
        DWORD n = 0;
        while (::ReadFile(readEnd, chunk, sizeof chunk, &n, nullptr) && n > 0) result.output.append(chunk, n);
    });
    result.finished = ::WaitForSingleObject(process.hProcess, static_cast<DWORD>(deadline.count())) == WAIT_OBJECT_0;
    if (!result.finished) {
        ::TerminateProcess(process.hProcess, 99);
        ::WaitForSingleObject(process.hProcess, INFINITE);
    }
    ::GetExitCodeProcess(process.hProcess, &result.exitCode);
    reader.join();
    ::CloseHandle(readEnd);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return result;
}

ProcessResult RegQuery(const std::wstring& keyAndArgs) { return Run(L"reg query " + keyAndArgs); }

KeyState QueryKey(const std::wstring& quotedKey) {
    const ProcessResult result = RegQuery(quotedKey);
    if (!result.finished) return KeyState::Unknown;
    if (result.exitCode == 0) return KeyState::Present;
    return result.exitCode == 1 ? KeyState::Absent : KeyState::Unknown;
}

ScratchFolder::ScratchFolder() {
    wchar_t temp[MAX_PATH + 1] = {};
    ::GetTempPathW(MAX_PATH, temp);
    // Wine soon gives a process id again, and a folder left behind (by a stand-in that still held
    // its files) must not become another test's: take only a folder made here and now.
    static std::atomic<int> counter{0};
    do {
        path_ = std::wstring(temp) + L"pontiva-com-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                std::to_wstring(++counter);
    } while (!::CreateDirectoryW(path_.c_str(), nullptr) && ::GetLastError() == ERROR_ALREADY_EXISTS);
}

ScratchFolder::~ScratchFolder() {
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW((path_ + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ::DeleteFileW(File(found.cFileName).c_str());
        } while (::FindNextFileW(search, &found));
        ::FindClose(search);
    }
    ::RemoveDirectoryW(path_.c_str());
}

void WriteFile(const std::wstring& path, const std::string& text) {
    std::ofstream out(std::filesystem::path(path), std::ios::binary);
    out << text;
}

std::vector<std::string> ReadLines(const std::wstring& path) {
    std::vector<std::string> lines;
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

RegisteredStandin::RegisteredStandin(const std::string& script, const std::vector<std::wstring>& options)
    : record_(folder_.File(L"calls.txt")) {
    const std::wstring scriptPath = folder_.File(L"script.txt");
    WriteFile(scriptPath, script);
    std::wstring command = L"\"" + StandinProgram() + L"\" --script \"" + scriptPath + L"\" --record \"" + record_ +
                           L"\" --idle-exit 60000";
    for (const std::wstring& option : options) command += L" " + option;
    const ProcessResult registration = Run(command + L" -RegServer");
    registered_ = registration.finished && registration.exitCode == 0;
}

RegisteredStandin::~RegisteredStandin() {
    Kill();
    Unregister();
}

void RegisteredStandin::Unregister() { (void)Run(L"\"" + StandinProgram() + L"\" -UnregServer"); }

DWORD RegisteredStandin::Pid() const {
    const std::vector<std::string> lines = ReadLines(record_);
    if (lines.empty() || lines[0].rfind("pid ", 0) != 0) return 0;
    return static_cast<DWORD>(std::stoul(lines[0].substr(4)));
}

bool RegisteredStandin::Ended() const {
    const std::vector<std::string> lines = ReadLines(record_);
    return !lines.empty() && lines.back().rfind("end: ", 0) == 0;
}

std::string RegisteredStandin::Record() const {
    std::string text;
    for (const std::string& line : ReadLines(record_)) text += line + "\n";
    return text;
}

std::vector<std::string> RegisteredStandin::Calls() const {
    std::vector<std::string> lines = ReadLines(record_);
    if (!lines.empty() && lines[0].rfind("pid ", 0) == 0) lines.erase(lines.begin());
    if (!lines.empty() && lines.back().rfind("end: ", 0) == 0) lines.pop_back();
    return lines;
}

bool RegisteredStandin::WaitForCalls(std::size_t count, std::chrono::milliseconds deadline) const {
    return WaitUntil([&] { return Calls().size() >= count; }, deadline);
}

// Wine soon gives an ended process's id to another process: a handle is trusted only when it was
// opened before the record showed the stand-in's end (it writes "end: ..." last), and a stand-in that
// was killed here is never looked for again.
HANDLE RegisteredStandin::OpenStandin(DWORD access) const {
    const DWORD pid = Pid();
    if (pid == 0 || killed_) return nullptr;
    HANDLE process = ::OpenProcess(access, FALSE, pid);
    if (process && Ended()) {
        ::CloseHandle(process);
        return nullptr;
    }
    return process;
}

bool RegisteredStandin::Kill() {
    HANDLE process = OpenStandin(PROCESS_TERMINATE | SYNCHRONIZE);
    if (!process) return false;
    const bool killed = ::TerminateProcess(process, 9) != 0;
    killed_ = killed;
    ::WaitForSingleObject(process, 30000);
    ::CloseHandle(process);
    return killed;
}

bool RegisteredStandin::WaitForExit(std::chrono::milliseconds deadline) {
    if (Pid() == 0) return false;
    HANDLE process = OpenStandin(SYNCHRONIZE);
    if (!process) return true;  // gone already
    const bool ended = ::WaitForSingleObject(process, static_cast<DWORD>(deadline.count())) == WAIT_OBJECT_0;
    ::CloseHandle(process);
    return ended;
}

}  // namespace comtest
