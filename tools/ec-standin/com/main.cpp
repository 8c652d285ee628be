// ec-standin on Windows: the stand-in editor as the COM local server of CLSID_EcDebug. Started by
// COM (-Embedding) or by hand, it serves one editor object to every client, fires its script's
// events at the subscribed sinks from a thread of its own, and prints (and records) every call.
// See standin_options.h for the command line and script_line.h for the script language.
#include <fcntl.h>
#include <io.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "editor/ec_debug.h"
#include "platform/ascii_case.h"
#include "platform/codepage.h"
#include "platform/com/bstr.h"
#include "platform/option_parser.h"
#include "tools/ec-standin/com/registration.h"
#include "tools/ec-standin/com/standin_editor.h"
#include "tools/ec-standin/script_line.h"
#include "tools/ec-standin/script_runner.h"
#include "tools/ec-standin/standin_options.h"

namespace {

using namespace ecstandin;

std::mutex g_outputMutex;
std::FILE* g_record = nullptr;

void PrintLine(std::FILE* stream, const std::string& text) {
    std::lock_guard lock(g_outputMutex);
    std::fputs(text.c_str(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// The record's last line, written as the program ends: whoever reads the record learns that the
// process id in its first line may soon belong to another process.
void RecordEnd(const std::string& why) {
    std::lock_guard lock(g_outputMutex);
    if (!g_record) return;
    std::fputs(("end: " + why + "\n").c_str(), g_record);
    std::fclose(g_record);
    g_record = nullptr;
}

void Report(const std::string& text) { PrintLine(stderr, "ec-standin: " + text); }

void PrintCall(const std::string& line) {
    PrintLine(stdout, line);
    std::lock_guard lock(g_outputMutex);
    if (g_record) {
        std::fputs(line.c_str(), g_record);
        std::fputc('\n', g_record);
        std::fflush(g_record);
    }
}

std::string HrText(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(hr));
    return text;
}

// When the program may end: set by the script's end, a client's release, a call, Ctrl+C.
struct Lifetime {
    std::mutex mutex;
    std::condition_variable changed;
    bool scriptDone = false;
    bool interrupted = false;
    bool hadClient = false;
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();

    void Touch() {
        {
            std::lock_guard lock(mutex);
            lastActivity = std::chrono::steady_clock::now();
        }
        changed.notify_all();
    }
};
Lifetime g_lifetime;

BOOL WINAPI OnConsoleControl(DWORD) {
    {
        std::lock_guard lock(g_lifetime.mutex);
        g_lifetime.interrupted = true;
    }
    g_lifetime.changed.notify_all();
    return TRUE;
}

// The class object: it serves one client, which gets the one editor object; then the class is
// withdrawn from COM, so that the next client starts a stand-in of its own (with its own script).
// Withdrawing at once also keeps COM from handing out the class of a stand-in that was killed:
// under Wine nothing cleans up such a registration.
class EditorFactory final : public IClassFactory {
public:
    explicit EditorFactory(StandinEditor& editor) : editor_(editor) {}
    DWORD registration = 0;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
        *object = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // lives as long as main
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        const HRESULT hr = editor_.QueryInterface(iid, object);
        if (SUCCEEDED(hr)) Withdraw();
        if (SUCCEEDED(hr)) {
            {
                std::lock_guard lock(g_lifetime.mutex);
                g_lifetime.hadClient = true;
            }
            g_lifetime.Touch();
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
    // Withdraws the class from COM (once).
    void Withdraw() {
        if (!withdrawn_.exchange(true)) ::CoRevokeClassObject(registration);
    }

private:
    StandinEditor& editor_;
    std::atomic<bool> withdrawn_{false};
};

// An argument as it must stand on a command line to come back unchanged.
std::wstring Quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

std::wstring ProgramPath() {
    std::vector<wchar_t> path(MAX_PATH);
    while (true) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n < path.size()) return std::wstring(path.data(), n);
        path.resize(path.size() * 2);
    }
}

// The type library beside the program: ec-standin.tlb.
std::wstring TypeLibPath() {
    std::wstring path = ProgramPath();
    const std::size_t dot = path.find_last_of(L'.');
    if (dot != std::wstring::npos && path.find_last_of(L"\\/") < dot) path.resize(dot);
    return path + L".tlb";
}

enum class ComSwitch { None, RegServer, UnregServer, Embedding };

ComSwitch SwitchOf(const std::string& arg) {
    if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/')) return ComSwitch::None;
    const std::string_view name = std::string_view(arg).substr(1);
    if (platform::EqualsNoCase(name, "RegServer")) return ComSwitch::RegServer;
    if (platform::EqualsNoCase(name, "UnregServer")) return ComSwitch::UnregServer;
    if (platform::EqualsNoCase(name, "Embedding")) return ComSwitch::Embedding;
    return ComSwitch::None;
}

}  // namespace

int main(int argc, char** argv) {
    // The COM switches first; the rest is the stand-in's own command line.
    ComSwitch comSwitch = ComSwitch::None;
    std::vector<std::string> own;
    for (int i = 1; i < argc; ++i) {
        const ComSwitch s = SwitchOf(argv[i]);
        if (s != ComSwitch::None)
            comSwitch = s;
        else
            own.emplace_back(argv[i]);
    }
    // Started by COM with nothing of its own: the arguments given at registration.
    if (comSwitch == ComSwitch::Embedding && own.empty()) {
        for (const std::wstring& argument : RegisteredArguments())
            own.push_back(platform::WideToNarrow(std::u16string_view(com::AsUtf16(argument.c_str()), argument.size())));
    }
    std::vector<const char*> args{argv[0]};
    for (const std::string& argument : own) args.push_back(argument.c_str());
    StandinOptions options;
    std::string error;
    if (!ParseStandinOptions(static_cast<int>(args.size()), args.data(), &options, &error)) {
        std::fputs(platform::UsageErrorText("ec-standin", error).c_str(), stderr);
        return platform::kExitUsage;
    }
    if (options.help) {
        std::fputs(StandinUsage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(platform::VersionText("ec-standin").c_str(), stdout);
        return 0;
    }

    HRESULT hr = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
        Report("cannot join COM: hr==" + HrText(hr));
        return 2;
    }
    if (comSwitch == ComSwitch::RegServer || comSwitch == ComSwitch::UnregServer) {
        const std::wstring serverCommand = Quoted(ProgramPath());
        if (comSwitch == ComSwitch::RegServer && serverCommand.size() > kMaxServerCommand) {
            Report("registration failed: the program's path is longer than the " + std::to_string(kMaxServerCommand) +
                   " characters COM reads of a server's command");
            ::CoUninitialize();
            return 2;
        }
        std::vector<std::wstring> arguments;
        for (const std::string& argument : own) arguments.push_back(com::OleFromNarrow(argument));
        hr = comSwitch == ComSwitch::RegServer ? RegisterStandinServer(serverCommand, arguments, TypeLibPath())
                                               : UnregisterStandinServer();
        ::CoUninitialize();
        if (FAILED(hr)) {
            Report(std::string(comSwitch == ComSwitch::RegServer ? "registration" : "unregistration") +
                   " failed: hr==" + HrText(hr));
            return 2;
        }
        return 0;
    }

    int input = 0;  // standard input
    if (!options.scriptPath.empty()) {
        input = ::_wopen(com::OleFromNarrow(options.scriptPath).c_str(), _O_RDONLY | _O_BINARY);
        if (input < 0) {
            std::perror(("ec-standin: " + options.scriptPath).c_str());
            ::CoUninitialize();
            return 2;
        }
    }
    if (!options.recordPath.empty()) {
        g_record = ::_wfopen(com::OleFromNarrow(options.recordPath).c_str(), L"ab");
        if (!g_record) {
            std::perror(("ec-standin: " + options.recordPath).c_str());
            ::CoUninitialize();
            return 2;
        }
        std::fprintf(g_record, "pid %lu\n", static_cast<unsigned long>(::GetCurrentProcessId()));
        std::fflush(g_record);
    }
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);

    CallLog calls;
    StandinEditor editor(options, calls, PrintCall);
    editor.OnActivity([] { g_lifetime.Touch(); });
    EditorFactory factory(editor);
    hr = ::CoRegisterClassObject(editor::CLSID_EcDebug, &factory, CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE,
                                 &factory.registration);
    if (FAILED(hr)) {
        Report("cannot offer the editor's class: hr==" + HrText(hr));
        ::CoUninitialize();
        return 2;
    }
    Report("serving " + com::ToString(editor::CLSID_EcDebug) +
           (comSwitch == ComSwitch::Embedding ? " (started by COM)" : ""));

    LineReader reader(input);
    ScriptOutcome outcome;
    std::thread runner([&] {
        (void)::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        ScriptRunner script(
            reader, calls, [&editor](const ScriptCommand& event, std::string* why) { return editor.Fire(event, why); },
            Report);
        outcome = script.Run();
        ::CoUninitialize();
        {
            std::lock_guard lock(g_lifetime.mutex);
            g_lifetime.scriptDone = true;
        }
        g_lifetime.Touch();
    });

    // After the script: serve until no client holds the object (once one had it), or until the
    // idle time-out passes without a call (a client that died keeps its reference for ever).
    std::string endReason = "interrupted";
    {
        const auto idle = std::chrono::milliseconds(options.idleExitMs);
        std::unique_lock lock(g_lifetime.mutex);
        while (!g_lifetime.interrupted) {
            if (g_lifetime.scriptDone && !options.stay) {
                if (g_lifetime.hadClient && editor.Clients() == 0) {
                    endReason = "the last client has gone";
                    break;
                }
                if (std::chrono::steady_clock::now() - g_lifetime.lastActivity >= idle) {
                    endReason = "no call for " + std::to_string(options.idleExitMs) + " ms, " +
                                std::to_string(editor.Clients()) + " references held";
                    lock.unlock();
                    Report(endReason + ": ending");
                    lock.lock();
                    break;
                }
            }
            if (g_lifetime.scriptDone && !options.stay)
                g_lifetime.changed.wait_until(lock, g_lifetime.lastActivity + idle);
            else
                g_lifetime.changed.wait(lock);
        }
    }
    factory.Withdraw();
    reader.Stop();
    calls.Stop();
    if (input == 0 && !g_lifetime.scriptDone) {
        // A read of standard input cannot be interrupted here: end without waiting for it.
        std::fflush(nullptr);
        RecordEnd(endReason);
        ::ExitProcess(outcome.failedWaits > 0 ? 1 : 0);
    }
    runner.join();
    ::CoUninitialize();
    if (input != 0) ::_close(input);
    RecordEnd(endReason);
    return outcome.failedWaits > 0 ? 1 : 0;
}
