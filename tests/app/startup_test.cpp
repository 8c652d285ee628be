// Start-up of the whole application in this process: the command line as a table (window, show
// state, settings, where the link connects, registration), the exit paths, the about command, a
// session against the simulator driven by the window's commands, and a screenshot.
#include <csignal>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/about_dialog.h"
#include "app/log_document.h"
#include "app/log_view.h"
#include "app/main_frame.h"
#include "app/vevazidezov_app.h"
#include "platform/qt/registration_store.h"
#include "sim/kestrix_sim.h"
#include "tests/app/app_test_support.h"
#include "tests/app/qt_test_environment.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// The two keys point at each other: this one's default value is the name, and the "AppID" value
// under kExeKey is the same GUID. A change here has to be repeated in the literals of the
// registration test.
const std::string kAppIdKey = "HKEY_CLASSES_ROOT\\AppID\\{2079744D-1056-4593-899D-78167D3F0319}";
const std::string kExeKey = "HKEY_CLASSES_ROOT\\AppID\\VevazIdezov.EXE";
const QString kTitle = QStringLiteral("Pontiva - EasyCODE to KESTRIX Communication Channel");

// One run of the application: the stand-in editor, the simulator behind a transport that takes
// every datagram to it, a scripted desktop, a private registration file.
class AppRun {
public:
    // Starting the simulator inside the initialiser works because kestrix is declared above
    // transport_ and so is already built. The transport gets the port that the simulator reports
    // once it is started.
    AppRun() : transport_(std::make_shared<apptest::RedirectingTransport>(StartSim())), link_(transport_) {}
    // Runs before any member is destroyed, so the application ends while the desktop, editor,
    // simulator and link it uses still exist. After an explicit Finish() it has nothing left to
    // do.
    ~AppRun() { Finish(); }

    // Puts a program path in front, so `args` holds just what follows it on a command line.
    // Desktop, options and command line are all set before InitInstance, whose result is returned;
    // FALSE is the expected answer for the registration runs.
    BOOL Start(std::vector<std::string> args, bool claimBusName = false) {
        args.insert(args.begin(), "/usr/local/bin/pontiva");
        app = std::make_unique<CVevazIdezovApp>();
        app->SetDesktop(&desktop);
        app->SetOptions({false, claimBusName, RegistrationFile()});
        app->SetCommandLine(std::move(args));
        return app->InitInstance();
    }
    // Closes the window the way the user would, then the framework's end. Returns ExitInstance's code.
    int Finish() {
        // A second call, such as the destructor's after a test has called Finish() itself, returns
        // the code kept from the first.
        if (!app) return exitCode_;
        if (CMainFrame* frame = app->MainFrame()) {
            bool closed = false;
            // Connected before close(), so a signal emitted during that call is seen too; the wait
            // below covers one that comes later.
            QObject::connect(frame, &CMainFrame::Closed, [&] { closed = true; });
            frame->close();
            EXPECT_TRUE(apptest::ProcessEventsUntil([&] { return closed; }));
        }
        // Also reached by runs without a window. The exit code has to be fetched before the
        // application object is destroyed.
        app->CloseAllDocuments();
        exitCode_ = app->ExitInstance();
        app.reset();
        ksx::ResumeWaits();  // the close ended the link's waits for good; the next run has a fresh link
        return exitCode_;
    }

    // Null before Start(), after Finish() and in runs that open no window. LogTexts() and
    // WaitForState() dereference it unchecked, so they need a run with a window.
    CMainFrame* Frame() const { return app ? app->MainFrame() : nullptr; }
    QString RegistrationFile() const {
        return registrationFile_.isEmpty() ? dir_.path() + QStringLiteral("/Registry.conf") : registrationFile_;
    }
    // Call it before Start(), which hands the path over with the options. An empty name falls back
    // to the file in this run's own temporary folder.
    void UseRegistrationFile(const QString& file) { registrationFile_ = file; }
    // Waits for the editor to hear `method`, with the GUI thread's loop (and so the timer) running.
    bool WaitForEditor(const std::string& method, int count = 1) {
        // The count is a minimum and includes calls heard earlier. To wait for a new call of a
        // method that was already heard, clear the editor's calls first.
        return apptest::ProcessEventsUntil([&] { return editor.CountOf(method) >= count; });
    }
    std::vector<std::string> LogTexts() const {
        std::vector<std::string> texts;
        for (const std::string& line : Frame()->GetActiveDocument()->Lines()) texts.push_back(apptest::LogText(line));
        return texts;
    }
    std::vector<std::string> Destinations() const { return transport_->Destinations(); }
    // Returns at once if the session is already in `state`, so it proves no change by itself; a
    // state that comes and goes between two looks at the snapshot can be missed.
    bool WaitForState(DebuggerState state) {
        return apptest::ProcessEventsUntil([&] { return Frame()->Session().Snapshot().m_nState == state; });
    }

    // Declaration order matters from here on: registration takes editor, and the private members
    // below take the simulator's port. Destruction runs in reverse, so each of these is gone
    // before what it refers to.
    platform::ScriptedDesktop desktop;
    testsupport::EcStandinInproc editor;
    testsupport::EcStandinRegistration registration{editor};
    sim::KestrixSim kestrix;
    std::unique_ptr<CVevazIdezovApp> app;

private:
    // Called while the members are still being initialised. It uses EXPECT because gtest's ASSERT
    // macros cannot leave a function that returns a value.
    std::uint16_t StartSim() {
        EXPECT_TRUE(kestrix.Start());
        return kestrix.port();
    }

    QTemporaryDir dir_;
    QString registrationFile_;
    std::shared_ptr<apptest::RedirectingTransport> transport_;
    // Built from transport_ and itself used by linkScope_, so these three must stay in this order.
    // The scope is then destroyed before its context.
    ksx::KsxContext link_;
    ksx::KsxContext::Scope linkScope_{link_};
    // Stays 0 if Finish() finds no application, for instance when a test has reset `app` itself.
    int exitCode_ = 0;
};

struct StartupCase {
    const char* name;
    std::vector<std::string> args;
    bool window;     // InitInstance returned TRUE with a main window
    bool minimised;  // ... shown minimised and not activated
    std::string script, node, port;
    std::string destination;  // the start of where the link sent to
};
// gtest finds this overload by argument-dependent lookup and prints the row's name in place of the
// raw bytes of the struct.
void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.name; }

class StartupTest : public ::testing::TestWithParam<StartupCase> {};

// Takes one table row through a whole run: window geometry and activation first, then the parsed
// settings, then the link's first datagram, and last a normal close with status 0 and no message
// box.
TEST_P(StartupTest, CommandLineDecidesWindowShowStateAndSettings) {
    const StartupCase& c = GetParam();
    AppRun run;
    ASSERT_TRUE(run.Start(c.args));
    CMainFrame* frame = run.Frame();
    ASSERT_NE(frame, nullptr);
    // Lets the events queued by showing the window be handled before its position, size and state
    // are read.
    apptest::ProcessPendingEvents();
    EXPECT_EQ(frame->windowTitle(), kTitle);
    EXPECT_EQ(frame->pos(), QPoint(0, 0));
    EXPECT_EQ(frame->size(), QSize(500, 250));
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(frame->isMinimized(), c.minimised);
    EXPECT_EQ(frame->testAttribute(Qt::WA_ShowWithoutActivating), c.minimised);
    if (!c.minimised) {
        EXPECT_TRUE(apptest::ProcessEventsUntil([&] { return frame->isActiveWindow(); }));
    }
    EXPECT_EQ(run.app->m_strScript, c.script);
    EXPECT_EQ(run.app->m_strNode, c.node);
    EXPECT_EQ(run.app->m_strPort, c.port);
    EXPECT_EQ(run.app->m_pMainFrame, frame);
    EXPECT_EQ(run.app->m_pClient, &frame->m_client);
    EXPECT_TRUE(frame->PollTimerActive());
    // The debug client's Init ran with the empty module: the editor heard Init(""), the link
    // connected where the settings say (and reached the simulator).
    ASSERT_TRUE(run.editor.WaitForCalls("Init"));
    // Checks the first call of all, so the test also fails if the editor hears anything before
    // Init.
    EXPECT_EQ(run.editor.Calls().front(), (testsupport::EcCall{"Init", {std::string()}}));
    // Waiting for Stopped first means the link has already talked to the simulator when the list
    // of destinations is read.
    ASSERT_TRUE(run.WaitForState(Stopped));
    ASSERT_FALSE(run.Destinations().empty());
    // rfind with position 0 tests whether the text starts with c.destination. Just the first
    // datagram's target is compared.
    EXPECT_EQ(run.Destinations().front().rfind(c.destination, 0), 0u) << run.Destinations().front();
    EXPECT_EQ(run.Finish(), 0);
    // Checked after Finish(), so boxes raised while closing count too. The streamed front() is
    // evaluated only on failure, when the list has at least one entry.
    EXPECT_TRUE(run.desktop.Boxes().empty()) << run.desktop.BoxTexts().front();
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, StartupTest,
    ::testing::Values(
        StartupCase{"NoArguments", {}, true, true, "", "", "", "127.0.0.1:"},
        StartupCase{"KsxdShowsTheWindow", {"-ksxd"}, true, false, "", "", "", "127.0.0.1:"},
        StartupCase{"KSXDIsNotRecognised", {"-KSXD"}, true, true, "", "", "", "127.0.0.1:"},
        StartupCase{"StartupIsScriptTartup", {"-startup"}, true, true, "tartup", "", "", "127.0.0.1:"},
        StartupCase{"EmptyScript", {"/s"}, true, true, "", "", "", "127.0.0.1:"},
        StartupCase{"LastNodeWins", {"-ksxn10.0.0.2", "-ksxn10.0.0.3"}, true, true, "", "10.0.0.3", "", "10.0.0.3:"},
        StartupCase{"Port", {"-ksxp31337"}, true, true, "", "", "31337", "127.0.0.1:31337"}),
    [](const auto& tp) { return std::string(tp.param.name); });

// Two runs share one registration file: the first writes the keys, the second removes them. Both
// end start-up with FALSE yet finish with status 0, so FALSE alone does not mean failure.
TEST(StartupRegistration, RegServerAloneWritesTheKeysAndTheActivationFileAndEnds) {
    AppRun run;
    EXPECT_FALSE(run.Start({"/regserver"}));
    EXPECT_EQ(run.Frame(), nullptr);
    EXPECT_EQ(run.registration.CreateCount(), 0);  // no debug client was made
    EXPECT_FALSE(run.app->m_bComInitialised);
    EXPECT_EQ(run.Finish(), 0);
    // A store opened after the run has ended reads what reached the file, not what the application
    // held in memory.
    platform::QtRegistrationStore store(run.RegistrationFile());
    EXPECT_EQ(store.Value(kAppIdKey, ""), atl::RegValue(std::string("VevazIdezov")));
    EXPECT_EQ(store.Value(kExeKey, "AppID"), atl::RegValue(std::string("{2079744D-1056-4593-899D-78167D3F0319}")));
    // This path depends on the bus name alone, not on the run's registration file, so it is not
    // cleaned up with the run's temporary folder; the second run has to delete it.
    QFile activation(platform::BusActivationFilePath(QStringLiteral("io.pontiva.Pontiva")));
    ASSERT_TRUE(activation.open(QIODevice::ReadOnly));
    EXPECT_THAT(activation.readAll().toStdString(), HasSubstr("Name=io.pontiva.Pontiva\n"));
    EXPECT_TRUE(run.desktop.Boxes().empty());  // registration says nothing

    // UnregServer, any case, deletes both again (and the activation file).
    AppRun again;
    // The second run has a temporary folder of its own and must be pointed at the first one's
    // file. `run` has to stay in scope, as its folder holds that file.
    again.UseRegistrationFile(run.RegistrationFile());
    // The switch is last on the line here as well; the test with "-RegServer" in front of "-ksxd"
    // shows that the position matters.
    EXPECT_FALSE(again.Start({"-ksxd", "-UNREGSERVER"}));
    EXPECT_EQ(again.Finish(), 0);
    platform::QtRegistrationStore after(run.RegistrationFile());
    EXPECT_FALSE(after.KeyExists(kAppIdKey));
    EXPECT_FALSE(after.KeyExists(kExeKey));
    EXPECT_FALSE(QFile::exists(activation.fileName()));
}

// Registration that did not happen ends with status 1 and the reason on the error stream, and
// leaves the file as it was.
TEST(StartupRegistration, RegistrationThatDidNotHappenEndsWithStatus1AndSaysWhy) {
    QTemporaryDir dir;
    const QString kept = dir.path() + QStringLiteral("/kept.conf");
    const QString link = dir.path() + QStringLiteral("/link.conf");
    const QString malformed = dir.path() + QStringLiteral("/malformed.conf");
    const QString folder = dir.path() + QStringLiteral("/folder.conf");
    // Uses the plain file kept.conf as if it were a folder, so looking up the path itself fails.
    const QString underAFile = kept + QStringLiteral("/Registry.conf");
    const QByteArray keptText = "[Other]\nvalue=1\n";
    const QByteArray malformedText = "[Other]\nvalue=1\nthis is no setting\n";
    // A failed ASSERT leaves this lambda alone; the test is marked as failed but carries on. The
    // file is closed on return, so its text is on disk before the runs start.
    auto write = [](const QString& path, const QByteArray& text) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    write(kept, keptText);
    write(malformed, malformedText);
    ASSERT_TRUE(QFile::link(kept, link));
    ASSERT_TRUE(QDir().mkdir(folder));
    struct Case {
        QString file;
        std::vector<std::string> args;
        std::string reason;
    };
    const Case cases[] = {
        {link, {"/RegServer"}, "is a symbolic link"},           {malformed, {"/RegServer"}, "line 3: not a setting"},
        {malformed, {"-UnregServer"}, "line 3: not a setting"}, {folder, {"/RegServer"}, "is not a regular file"},
        {underAFile, {"/RegServer"}, "cannot be examined"},
    };
    for (const Case& c : cases) {
        AppRun run;
        run.UseRegistrationFile(c.file);
        // gtest allows one stderr capture at a time, so nothing between here and GetCapturedStderr
        // may leave the loop body. That is why EXPECT and not ASSERT is used in between.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(run.Start(c.args));
        const int status = run.Finish();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 1) << c.file.toStdString();
        EXPECT_THAT(err, HasSubstr("pontiva: "));
        EXPECT_THAT(err, HasSubstr(c.reason)) << c.file.toStdString();
        EXPECT_TRUE(run.desktop.Boxes().empty());
    }
    // A file that cannot be opened reads as empty, so a deleted one shows up as a mismatch below.
    auto read = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // kept.conf is also the link's target: unchanged text shows that nothing was written through
    // the link.
    EXPECT_EQ(read(kept), keptText);
    EXPECT_EQ(read(malformed), malformedText);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
}

// With "-ksxd" behind it, "-RegServer" still ends start-up without a window, but writes no
// registration file and reports status 0.
TEST(StartupRegistration, RegServerNotLastRunsNoScriptAndTheFrameworkEndsStartUp) {
    AppRun run;
    EXPECT_FALSE(run.Start({"-RegServer", "-ksxd"}));
    EXPECT_EQ(run.Frame(), nullptr);
    EXPECT_EQ(run.Finish(), 0);
    // The run's folder lasts until `run` is destroyed, so a file written there would still be
    // found at this point.
    EXPECT_FALSE(QFile::exists(run.RegistrationFile()));
    EXPECT_TRUE(run.desktop.Boxes().empty());
}

TEST(StartupRegistration, FrameworkUnregisterDeletesTheProfileAndSaysSo) {
    {
        // The inner block destroys this profile object before the run opens the same profile;
        // sync() puts the entry on disk, so there is a file to delete.
        auto profile = platform::OpenProfile(QStringLiteral("Pontiva"));
        profile->setValue(QStringLiteral("Recent File List/File1"), QStringLiteral("old.log"));
        profile->sync();
        ASSERT_TRUE(QFile::exists(profile->fileName()));
    }
    // The path is taken before the run, since the run is expected to delete the file.
    const QString file = platform::OpenProfile(QStringLiteral("Pontiva"))->fileName();
    AppRun run;
    EXPECT_FALSE(run.Start({"-Unregister"}));
    EXPECT_EQ(run.Frame(), nullptr);
    EXPECT_EQ(run.Finish(), 0);
    EXPECT_FALSE(QFile::exists(file));  // and the end of the run did not write it again
    ASSERT_EQ(run.desktop.Boxes().size(), 1u);
    EXPECT_THAT(run.desktop.Boxes()[0].text, HasSubstr("Systemregistrierungseinträge"));
    EXPECT_EQ(run.desktop.Boxes()[0].caption, "Pontiva");
}

// The profile's "Log/MaxLines" sets how many lines the log keeps; anything but a positive number
// keeps the default.
TEST(StartupProfile, LogMaxLinesSetsTheLogsBound) {
    // A null QString stands for "no entry" and removes the key, unlike "0" and "many", which are
    // stored and then rejected in favour of 100000.
    for (const auto& [value, expected] : std::vector<std::pair<QString, std::size_t>>{{QStringLiteral("250"), 250},
                                                                                      {QStringLiteral("0"), 100000},
                                                                                      {QStringLiteral("many"), 100000},
                                                                                      {QString(), 100000}}) {
        {
            auto profile = platform::OpenProfile(QStringLiteral("Pontiva"));
            if (value.isNull())
                profile->remove(QStringLiteral("Log/MaxLines"));
            else
                profile->setValue(QStringLiteral("Log/MaxLines"), value);
            profile->sync();
        }
        AppRun run;
        ASSERT_TRUE(run.Start({"-ksxd"}));
        EXPECT_EQ(run.Frame()->GetActiveDocument()->LineLimit(), expected) << value.toStdString();
        run.Finish();
    }
    // The profile is shared by the tests of this process, so the entry is removed to leave later
    // runs with the default.
    platform::OpenProfile(QStringLiteral("Pontiva"))->remove(QStringLiteral("Log/MaxLines"));
}

// Start() succeeds here although no window exists, unlike the registration runs, where FALSE goes
// with the missing window. Finish() therefore skips the closing step and goes straight to the end
// of the application.
TEST(StartupEmbedding, RunsWithoutWindowClientOrTimer) {
    for (const char* server : {"-Embedding", "/automation"}) {
        AppRun run;
        EXPECT_TRUE(run.Start({server}));
        EXPECT_EQ(run.Frame(), nullptr) << server;
        EXPECT_EQ(run.app->m_pMainFrame, nullptr);
        EXPECT_EQ(run.app->m_pClient, nullptr);
        EXPECT_EQ(run.app->Bus(), nullptr);
        EXPECT_EQ(run.registration.CreateCount(), 0);
        EXPECT_TRUE(run.app->m_bComInitialised);
        EXPECT_EQ(run.Finish(), 0);
    }
}

TEST(StartupEmbedding, EndsOnSigterm) {
    AppRun run;
    ASSERT_TRUE(run.Start({"-Embedding"}));
    // Queued before Run() blocks and fired by its event loop. The signal goes to this very
    // process, so if the application did not handle it, the test program would be ended.
    QTimer::singleShot(50, [] { ::raise(SIGTERM); });
    // Run() returns once the signal has been turned into the end of the event loop.
    EXPECT_EQ(run.app->Run(), 0);
    // Run() has already given the end status. With `app` gone, the destructor's Finish() does
    // nothing more.
    run.app.reset();
}

TEST(StartupAbout, AboutCommandShowsTheAboutBoxModally) {
    AppRun run;
    ASSERT_TRUE(run.Start({"-ksxd"}));
    QString caption, version;
    // The command below blocks until the box closes, so the code that reads and closes it must be
    // queued beforehand; it then runs from the event loop inside that call.
    QTimer::singleShot(0, [&] {
        apptest::ProcessEventsUntil([] { return QApplication::activeModalWidget() != nullptr; });
        // If another widget is modal, or none appears in time, both strings stay empty and the
        // comparisons below fail.
        auto* about = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget());
        if (about == nullptr) return;
        // The texts are copied before the click, while the dialog is certain to exist.
        caption = about->windowTitle();
        version = about->VersionLabel()->text();
        about->OkButton()->click();
    });
    EXPECT_TRUE(run.Frame()->OnCmdMsg(57664));  // returns when the box is closed
    EXPECT_EQ(caption, QStringLiteral("About Pontiva"));
    EXPECT_EQ(version, QStringLiteral("Pontiva Version 7.2"));
    EXPECT_EQ(run.Finish(), 0);
}

// One session from attach to close. Records are cleared once, before the breakpoint part, so the
// later waits for the editor refer to calls made since then.
TEST(StartupSession, WindowCommandsDriveTheSimulatedTarget) {
    AppRun run;
    ASSERT_TRUE(run.Start({"-ksxd", "-ksxn127.0.0.1"}));
    CMainFrame* frame = run.Frame();
    ASSERT_TRUE(run.WaitForState(Stopped));
    // Only "Deactivate" is available while connected.
    frame->UpdateCommandUI();
    EXPECT_FALSE(frame->CommandAction(32781)->isEnabled());
    EXPECT_TRUE(frame->CommandAction(32782)->isEnabled());

    // Five breakpoint commands at the stop location: set, disable, enable, delete, nothing.
    while (CMainFrame::BreakpointStep() != 0 && CMainFrame::BreakpointStep() <= 4) {
        // The step counter is static and may carry over from an earlier window in this process.
        // Commands are sent until it leaves 1 to 4, so the five below start from the beginning of
        // the cycle.
        ASSERT_TRUE(frame->OnCmdMsg(32771));
        frame->Session().Drain();
    }
    const std::string module = "\\main\\";
    const std::int32_t line = frame->Session().Snapshot().m_nLine;
    ASSERT_GT(line, 1);
    // Drops the traffic of connecting and of the loop above, so both records hold what the five
    // commands cause.
    run.kestrix.ClearRecord();
    run.editor.ClearCalls();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(frame->OnCmdMsg(32771));
    // The commands are worked off by the session; without this wait the records could be read half
    // filled.
    frame->Session().Drain();
    std::vector<std::string> breakpointLines;
    // Other commands may reach the simulator in the meantime, so just those starting with "b." are
    // compared.
    for (const std::string& command : run.kestrix.Record().CommandLines())
        if (command.rfind("b.", 0) == 0) breakpointLines.push_back(command);
    const std::string at = module + std::to_string(line);
    EXPECT_EQ(breakpointLines, (std::vector<std::string>{"b.s " + at, "b.dis " + at, "b.en " + at, "b.d " + at}));
    std::vector<std::string> confirmations;
    for (const std::string& name : run.editor.CallNames())
        if (name.rfind("Confirm", 0) == 0) confirmations.push_back(name);
    EXPECT_EQ(confirmations, (std::vector<std::string>{"ConfirmAddBreakpoint", "ConfirmDisableBreakpoint",
                                                       "ConfirmEnableBreakpoint", "ConfirmRemoveBreakpoint"}));

    // Start lets the target run; the follower reports it; break stops it again.
    ASSERT_TRUE(frame->OnCmdMsg(32772));
    ASSERT_TRUE(run.WaitForState(Running));
    EXPECT_TRUE(run.WaitForEditor("TargetRunning"));
    ASSERT_TRUE(frame->OnCmdMsg(32775));
    ASSERT_TRUE(run.WaitForState(Stopped));
    EXPECT_TRUE(run.WaitForEditor("ShowStopLocation"));

    // Deactivate: back to NotConnected; the follower's next tick connects silently again.
    ASSERT_TRUE(frame->OnCmdMsg(32782));
    // This wait must come before the one for Stopped: the session was already Stopped before the
    // command, so the state alone could be met by the old connection.
    EXPECT_TRUE(run.WaitForEditor("ConfirmExit"));
    EXPECT_TRUE(run.WaitForState(Stopped));
    EXPECT_EQ(run.Finish(), 0);
    EXPECT_TRUE(run.editor.WaitForCalls("DebuggingStopped"));
}

TEST(StartupScreenshot, WindowIsSavedAsAnArtifact) {
    AppRun run;
    ASSERT_TRUE(run.Start({"-ksxd", "-ksxn127.0.0.1"}));
    ASSERT_TRUE(run.WaitForState(Stopped));
    // The state can be reached before the log shows the attach, so the picture waits for that
    // exact line.
    ASSERT_TRUE(apptest::ProcessEventsUntil([&] {
        // LogTexts() builds a new vector on each call; begin() and end() must come from the same
        // one.
        const std::vector<std::string> texts = run.LogTexts();
        return std::find(texts.begin(), texts.end(), "CDebugger::Init: KsxAttach: result=0") != texts.end();
    }));
    apptest::ProcessPendingEvents();
    const QImage shot = run.Frame()->grab().toImage();
    // grab() delivers device pixels, so this size holds at a device pixel ratio of 1.
    EXPECT_EQ(shot.size(), QSize(500, 250));
    const QString path = apptest::ArtifactDir() + QStringLiteral("/pontiva-window.png");
    EXPECT_TRUE(shot.save(path));
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(run.Finish(), 0);
}

}  // namespace
