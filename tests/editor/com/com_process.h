// Helpers for the tests over Windows' COM runtime (under Wine here): running programs and
// `reg query`, scratch files, and the stand-in editor as a registered local server.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "platform/com/com.h"

namespace comtest {

// `unixOrWindowsPath` as a path Windows programs understand: under Wine a path of the host ("/...")
// becomes its DOS name (Z:\...); anything else is returned unchanged.
std::wstring WindowsPath(const std::string& unixOrWindowsPath);
std::string Narrow(const std::wstring& wide);

struct ProcessResult {
    bool started = false;
    bool finished = false;  // within the deadline
    DWORD exitCode = 0;
    std::string output;  // standard output and standard error, together
};
// Runs `commandLine` and waits for it, up to `deadline`; a program still running then is killed.
ProcessResult Run(const std::wstring& commandLine, std::chrono::milliseconds deadline = std::chrono::seconds(60));

// `reg query KEY [ARGS]`: its output, and whether it found what was asked for (exit status 0).
ProcessResult RegQuery(const std::wstring& keyAndArgs);

// Whether `reg query` finds the key (quoted as it must stand on the command line); Unknown when
// the tool did not run to its end, so that a tool that failed never reads as a missing key.
enum class KeyState { Present, Absent, Unknown };
KeyState QueryKey(const std::wstring& quotedKey);
inline const char* ToString(KeyState state) {
    return state == KeyState::Present ? "present" : state == KeyState::Absent ? "absent" : "unknown";
}
inline void PrintTo(KeyState state, std::ostream* out) { *out << ToString(state); }

// A folder of the test's own in the temporary folder, removed with its files on destruction.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::wstring File(const std::wstring& name) const { return path_ + L"\\" + name; }

private:
    std::wstring path_;
};

void WriteFile(const std::wstring& path, const std::string& text);
// The file's lines without their line breaks; none when it cannot be read.
std::vector<std::string> ReadLines(const std::wstring& path);

// The stand-in editor program (ec-standin.exe), registered as the local server of CLSID_EcDebug
// with `options` and a script, recording the calls it receives. Unregisters (and ends a stand-in
// that still runs) on destruction.
class RegisteredStandin {
public:
    RegisteredStandin(const std::string& script, const std::vector<std::wstring>& options = {});
    ~RegisteredStandin();
    RegisteredStandin(const RegisteredStandin&) = delete;
    RegisteredStandin& operator=(const RegisteredStandin&) = delete;

    bool Registered() const { return registered_; }
    // The whole record, for messages.
    std::string Record() const;
    // The calls received so far, in FormatCall's form.
    std::vector<std::string> Calls() const;
    // Waits until `count` calls have been received, up to `deadline`.
    bool WaitForCalls(std::size_t count, std::chrono::milliseconds deadline = std::chrono::seconds(20)) const;
    // Ends the stand-in's process at once (as when the editor crashes); false when none runs.
    bool Kill();
    // Waits until its process has ended on its own.
    bool WaitForExit(std::chrono::milliseconds deadline = std::chrono::seconds(60));
    static void Unregister();

private:
    DWORD Pid() const;
    bool Ended() const;  // the record's last line says so
    HANDLE OpenStandin(DWORD access) const;

    ScratchFolder folder_;
    std::wstring record_;
    bool registered_ = false;
    bool killed_ = false;
};

// The program's path, given to the tests by the build.
std::wstring StandinProgram();

}  // namespace comtest
