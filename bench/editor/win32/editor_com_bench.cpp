// An editor event to its command line at KESTRIX through Windows' real COM runtime (under Wine
// here): the stand-in editor (ec-standin.exe, activated by CoCreateInstance) fires the events, the
// session in this process sends them, the simulator in this process receives them. Beside it the
// baseline: one bare cross-process COM call to a stand-in editor plus two plain Windows Sockets round
// trips on loopback. Both are measured in the same run, interleaved sample by sample; it prints
// each median and their ratio.
//
// An editor fires its events one after the other from its own thread, each Invoke answered once
// the client has taken the event over; so a sample lets the editor fire a burst of kEventsPerSample
// events (watch variables added and removed in turn, each one command line) and divides the time
// until the last command line has reached KESTRIX by their number. The client starts each burst
// with one call to the editor, which the editor's script waits for.
#include <winsock2.h>

#include <objbase.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "bench/support/win32/interleaved_timing.h"
#include "bench/support/win32/winsock_echo.h"
#include "debugger/app_context.h"
#include "editor/ec_debug.h"
#include "editor/session.h"
#include "editor/state_follower.h"
#include "platform/scripted_desktop.h"
#include "sim/kestrix_sim.h"
#include "tests/editor/com/com_process.h"

namespace {

constexpr int kEventsPerSample = 200;
constexpr int kCallsPerSample = 200;
constexpr int kSamples = 9;

// Counts the command lines the simulator receives; Wait blocks until a number has been reached.
class CommandLineCounter {
public:
    void Trace(const std::string& line) {
        if (line.find("command \"v.") == std::string::npos) return;
        std::lock_guard<std::mutex> lock(mutex_);
        ++count_;
        changed_.notify_all();
    }
    long Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }
    bool WaitFor(long count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(120), [&] { return count_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    long count_ = 0;
};

std::string BurstScript(int bursts) {
    std::string script = "wait ConfirmStart\n";
    for (int burst = 0; burst < bursts; ++burst) {
        script += "wait ConfirmTextRequestC 120000\n";
        for (int i = 0; i < kEventsPerSample; ++i)
            script += i % 2 == 0 ? "AddWatchVariable speed\n" : "RemoveWatchVariable speed\n";
    }
    return script;
}

}  // namespace

int main() {
    WSADATA data{};
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return 1;
    if (FAILED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
    int status = 1;
    {
        comtest::RegisteredStandin standin(BurstScript(kSamples + 1));  // and one burst to warm up
        if (!standin.Registered()) {
            std::fprintf(stderr, "editor_com_bench: the stand-in editor could not be registered\n");
            return 1;
        }
        CommandLineCounter counter;
        sim::KestrixSim::Options options;
        options.sim.record = false;  // as the program runs it
        options.sim.manualClock = true;
        options.trace = [&counter](const std::string& line) { counter.Trace(line); };
        sim::KestrixSim kestrix(std::move(options));
        if (!kestrix.Start()) return 1;

        ResetPollTimerForTest();
        platform::ScriptedDesktop desktop;
        editor::SessionSettings settings;
        settings.node = "127.0.0.1";
        settings.port = std::to_string(kestrix.port());
        settings.desktop = &desktop;
        settings.manualTicks = true;
        settings.freshLink = true;
        editor::Session session(std::move(settings));
        if (session.Start() != 1) {
            std::fprintf(stderr, "editor_com_bench: the session did not start\n");
            return 1;
        }

        // The baseline's editor: a stand-in of its own (the first one serves the session alone),
        // registered in its turn with a record of its own, so that each one ends with its owner.
        comtest::RegisteredStandin baselineEditor("");
        IEcDebug* editorObject = nullptr;
        if (FAILED(::CoCreateInstance(editor::CLSID_EcDebug, nullptr, CLSCTX_ALL, editor::IID_IEcDebug,
                                      reinterpret_cast<void**>(&editorObject)))) {
            std::fprintf(stderr, "editor_com_bench: CoCreateInstance failed\n");
            return 1;
        }
        bench::WinsockEcho echo(13, 10);

        const auto burst = [&]() -> double {
            const long target = counter.Count() + kEventsPerSample;
            const auto start = std::chrono::steady_clock::now();
            if (session.Call([](CKsxVevazIdezov& client) { return client.TextRequestC("go"); }) != 1) return -1;
            if (!counter.WaitFor(target)) return -1;
            return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
                   kEventsPerSample;
        };
        const auto bare = [&] {
            return bench::MicrosecondsPerCall(
                [&] { return editorObject->ConfirmRequestA(1) == S_OK && echo.RoundTrip() && echo.RoundTrip(); },
                kCallsPerSample);
        };
        const auto medians = bench::InterleavedMedians({burst, bare}, kSamples);
        editorObject->Release();
        session.Drain();
        // Each event is exactly one command line: more would mean the count ended the bursts early.
        const long fired = (kSamples + 1L) * kEventsPerSample;
        if (!medians.empty() && counter.Count() != fired) {
            std::fprintf(stderr, "editor_com_bench: %ld command lines for %ld events\n", counter.Count(), fired);
        } else if (medians.empty()) {
            std::fprintf(stderr, "editor_com_bench: an event or a call failed\n");
        } else {
            const double e = medians[0], b = medians[1];
            std::printf("editor event to its command line at KESTRIX over COM: %.1f us\n", e);
            std::printf("one COM call to the editor + two Winsock round trips: %.1f us\n", b);
            std::printf("ratio: %.3f (aim: at most 1.50)\n", e / b);
            status = 0;
        }
    }
    ResetPollTimerForTest();
    ::CoUninitialize();
    ::WSACleanup();
    return status;
}
