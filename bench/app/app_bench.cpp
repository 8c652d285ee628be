// What the window costs, each against a baseline measured in the same run:
//
//   AppendAndRepaint/N    one log line written on the GUI thread (numbered, time-stamped, stored,
//                         the view's extent and scroll position updated) and the view repainted at
//                         once, with N lines already in the log (all held). Baseline: N = 10. Aim:
//                         the ratio for N = 1,000,000 stays under 1.2.
//   Append200PerSecond    200 lines a second from another thread with the GUI loop running; the
//                         counter gui_core_fraction is the GUI thread's share of a core (aim: 0.05).
//   BusCallBehindLogLines a refused Command over the bus right behind a LogLines request for
//                         100,000 lines; baseline BusCallAlone. Counter worst_ms: aim under 50 ms.
//   StartupToWindowShown  InitInstance of the application with the in-process stand-in editor,
//                         until the window is shown and painted (the debug client's Init then runs
//                         on the session thread and is not waited for). Baseline: BareWindowShown,
//                         an empty main window of the same size created, shown and painted.
//
// At the end the ratios are printed.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QEventLoop>
#include <QMainWindow>
#include <QScrollBar>
#include <QTemporaryDir>

#include "app/log_document.h"
#include "app/log_view.h"
#include "app/main_frame.h"
#include "app/main_window_template.h"
#include "app/pontiva_bus.h"
#include "app/vevazidezov_app.h"
#include "bench/support/ratio_reporter.h"
#include "debugger/app_context.h"
#include "link/ksx.h"
#include "platform/framework/qt/doc_template.h"
#include "platform/scripted_desktop.h"
#include "sim/kestrix_sim.h"
#include "tests/support/ec_standin_inproc.h"

namespace {

void DrainEvents() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// A shown main frame with its document and view, as start-up makes it.
struct ShownFrame {
    ShownFrame() {
        SetTheApp(&app);
        docTemplate = MakeMainWindowTemplate(desktop);
        docTemplate->OpenDocumentFile(nullptr);
        document = MainDocument(*docTemplate);
        frame = MainFrame(*docTemplate);
        view = frame->GetActiveView();
        frame->ShowWindow(5);
        DrainEvents();
    }
    ~ShownFrame() {
        docTemplate->CloseAllDocuments();
        DrainEvents();
        SetTheApp(nullptr);
    }
    AppContext app;
    platform::ScriptedDesktop desktop;
    testsupport::EcStandinInproc editor;
    testsupport::EcStandinRegistration registration{editor};
    std::unique_ptr<SingleDocTemplate> docTemplate;
    CVevazIdezovDoc* document = nullptr;
    CMainFrame* frame = nullptr;
    CVevazIdezovView* view = nullptr;
};

void AppendAndRepaint(benchmark::State& state) {
    ShownFrame shown;
    const auto lines = static_cast<std::size_t>(state.range(0));
    shown.document->SetLineLimit(lines + 1000000);  // all of them held, whatever the default bound
    for (std::size_t i = 0; i < lines; ++i)
        shown.frame->AddLogLine("CDebugger::Synchronize: filling line " + std::to_string(i));
    DrainEvents();
    const std::uint64_t drawnBefore = shown.view->LinesDrawn();
    for (auto _ : state) {
        shown.frame->AddLogLine("CKsxVevazIdezov::StepOver: a new line at the end of the log");
        shown.view->viewport()->repaint();
    }
    if (shown.view->verticalScrollBar()->value() != shown.view->verticalScrollBar()->maximum())
        state.SkipWithError("the view is not at its end");
    state.counters["lines_drawn_per_paint"] =
        static_cast<double>(shown.view->LinesDrawn() - drawnBefore) / static_cast<double>(state.iterations());
    state.counters["log_MiB"] = static_cast<double>(shown.document->MemoryBytes()) / (1024.0 * 1024.0);
}
BENCHMARK(AppendAndRepaint)->Arg(10)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

void ExpAppendOnly(benchmark::State& state) {
    ShownFrame shown;
    const auto lines = static_cast<std::size_t>(state.range(0));
    shown.document->SetLineLimit(lines + 1000000);
    for (std::size_t i = 0; i < lines; ++i)
        shown.frame->AddLogLine("CDebugger::Synchronize: filling line " + std::to_string(i));
    DrainEvents();
    for (auto _ : state) shown.frame->AddLogLine("CKsxVevazIdezov::StepOver: a new line at the end of the log");
}
BENCHMARK(ExpAppendOnly)->Arg(10)->Arg(1000000)->Unit(benchmark::kMicrosecond);
void ExpRepaintOnly(benchmark::State& state) {
    ShownFrame shown;
    const auto lines = static_cast<std::size_t>(state.range(0));
    shown.document->SetLineLimit(lines + 1000000);
    for (std::size_t i = 0; i < lines; ++i)
        shown.frame->AddLogLine("CDebugger::Synchronize: filling line " + std::to_string(i));
    DrainEvents();
    if (state.range(1)) shown.view->verticalScrollBar()->setValue(0);
    DrainEvents();
    for (auto _ : state) shown.view->viewport()->repaint();
}
BENCHMARK(ExpRepaintOnly)->Args({10, 0})->Args({1000000, 0})->Args({1000000, 1})->Unit(benchmark::kMicrosecond);

// 200 lines a second written from another thread (as the session thread does) while the GUI
// thread runs its loop: the GUI thread's CPU time per second of wall time, as a fraction of a core.
void Append200PerSecond(benchmark::State& state) {
    ShownFrame shown;
    for (int i = 0; i < 1000; ++i) shown.frame->AddLogLine("CDebugger::Synchronize: filling line " + std::to_string(i));
    DrainEvents();
    double busy = 0, wall = 0;
    for (auto _ : state) {
        QEventLoop loop;
        std::thread writer([&] {
            for (int i = 0; i < 200; ++i) {
                shown.frame->AddLogLine("CKsxVevazIdezov::StepOver: line " + std::to_string(i));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        timespec cpu0{}, cpu1{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
        const auto start = std::chrono::steady_clock::now();
        loop.exec();  // sleeps between events, as the program's loop does
        DrainEvents();
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        busy +=
            static_cast<double>(cpu1.tv_sec - cpu0.tv_sec) + static_cast<double>(cpu1.tv_nsec - cpu0.tv_nsec) * 1e-9;
        writer.join();
    }
    state.counters["gui_core_fraction"] = wall > 0 ? busy / wall : 0;
    state.counters["paints"] = static_cast<double>(shown.view->PaintCount());
}
BENCHMARK(Append200PerSecond)->Iterations(2)->Unit(benchmark::kMillisecond);

// A bus call (a refused Command) made right behind a LogLines request for 100,000 lines, from
// another connection: how long it waits for its answer. Baseline: the same call alone
// (BusCallAlone). The counter worst_ms is the longest wait (aim: under 50 ms).
void BusCall(benchmark::State& state, bool behindLogRequest) {
    if (!QDBusConnection::sessionBus().isConnected()) {
        state.SkipWithError("no session bus (run under dbus-run-session)");
        return;
    }
    ShownFrame shown;
    for (int i = 0; i < 100000; ++i)
        shown.document->AddLine("(" + std::to_string(i) + ") a line of the log, as long as most");
    PontivaBus bus(*shown.frame);
    if (!bus.Register()) {
        state.SkipWithError("io.pontiva.Pontiva is taken");
        return;
    }
    QDBusConnection connection =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("bench-caller"));
    double worst = 0;
    bool warm = false;  // the first call builds the object's bus description: not counted
    for (auto _ : state) {
        QEventLoop loop;
        double waited = 0;
        std::thread caller([&] {
            auto message = [](const char* method) {
                return QDBusMessage::createMethodCall(QLatin1String(kPontivaBusName), QLatin1String(kPontivaObjectPath),
                                                      QLatin1String(kPontivaInterface), QLatin1String(method));
            };
            std::optional<QDBusPendingCall> log;
            if (behindLogRequest) log.emplace(connection.asyncCall(message("LogLines"), 60000));
            QDBusMessage command = message("Command");
            command << 4711u;
            if (!warm) connection.call(command, QDBus::Block, 10000);
            const auto start = std::chrono::steady_clock::now();
            connection.call(command, QDBus::Block, 10000);
            waited = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (log) log->waitForFinished();
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        loop.exec();
        caller.join();
        warm = true;
        state.SetIterationTime(waited / 1000.0);
        worst = std::max(worst, waited);
    }
    state.counters["worst_ms"] = worst;
    QDBusConnection::disconnectFromBus(QStringLiteral("bench-caller"));
    bus.Unregister();
}
void BusCallAlone(benchmark::State& state) { BusCall(state, false); }
void BusCallBehindLogLines(benchmark::State& state) { BusCall(state, true); }
BENCHMARK(BusCallAlone)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BusCallBehindLogLines)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BareWindowShown(benchmark::State& state) {
    for (auto _ : state) {
        auto window = std::make_unique<QMainWindow>();
        window->move(0, 0);
        window->resize(500, 250);
        window->show();
        window->repaint();
        state.PauseTiming();
        window.reset();
        DrainEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BareWindowShown)->Unit(benchmark::kMicrosecond);

void StartupToWindowShown(benchmark::State& state) {
    sim::KestrixSim kestrix;
    kestrix.Start();
    const std::string port = "-ksxp" + std::to_string(kestrix.port());
    platform::ScriptedDesktop desktop;
    testsupport::EcStandinInproc editor;
    testsupport::EcStandinRegistration registration(editor);
    for (auto _ : state) {
        auto app = std::make_unique<CVevazIdezovApp>();
        app->SetDesktop(&desktop);
        app->SetOptions({false, false, {}});
        app->SetCommandLine({"pontiva", "-ksxd", "-ksxn127.0.0.1", port});
        if (!app->InitInstance() || app->MainFrame() == nullptr || !app->MainFrame()->isVisible())
            state.SkipWithError("start-up failed");
        state.PauseTiming();
        CMainFrame* frame = app->MainFrame();
        bool closed = false;
        QObject::connect(frame, &CMainFrame::Closed, [&] { closed = true; });
        frame->close();
        while (!closed) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        app->CloseAllDocuments();
        app->ExitInstance();
        app.reset();
        ksx::ResumeWaits();
        DrainEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(StartupToWindowShown)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The application's profile and registration stay out of the user's folders.
    QTemporaryDir home;
    ::setenv("XDG_CONFIG_HOME", qPrintable(home.path()), 1);
    ::setenv("XDG_DATA_HOME", qPrintable(home.path()), 1);
    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter(
        {{"AppendAndRepaint/1000000", "AppendAndRepaint/10"},
         {"BusCallBehindLogLines/iterations:20/manual_time", "BusCallAlone/iterations:20/manual_time"},
         {"StartupToWindowShown", "BareWindowShown"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
