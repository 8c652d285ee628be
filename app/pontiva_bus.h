// PontivaBus: the program on the session bus. It owns the bus name io.pontiva.Pontiva and exports
// the object /io/pontiva/Pontiva with the interface io.pontiva.Pontiva:
//
//   Command(u id) -> b      runs a command of the main window as a menu command would: its
//                           enabling rule is applied first; true when it was accepted and will run
//                           (it runs from the window's event loop right after the call returns);
//                           false while a box (a prompt, the about box) is open
//   LogLines() -> as        every log line the window holds (its newest 100,000 by default),
//                           oldest first, as the window shows them
//   LogLinesSince(u first, u max) -> (u, as)
//                           up to `max` (at most 10,000) held lines from line number `first` on
//                           (the number in a line's "(n) "), and the number of the first line
//                           given: larger than `first` when older lines are no longer held; one
//                           past the newest line with no lines when there is nothing from `first` on
//   signal LogLineAdded(s)  each new log line, in order
//   property LinkState (s)  "Closed", "Connecting", "NotResponding", "Connected", or "Stopped"
//                           (the editor stopped debugging; no attempts until it starts again)
//   property TargetState (s) "NotConnected", "Down", "Halted" or "Running"
//   property StopFile (s), StopLine (i)
//                           where the target is halted; "" and 0 unless TargetState is "Halted"
//                           Each change of these is sent as org.freedesktop.DBus.Properties
//                           PropertiesChanged; they say what the window's state pane says.
//   AnswerPrompt(s button) -> b
//                           presses "Ok", "Retry" or "Cancel" in the newest prompt on screen (or
//                           "Ok" in the about box), as the user would; false when no box is shown
//                           or it has no such button
//   signal PromptShown(s caption, s text)
//                           each prompt (message box) and the about box as it appears
//   SaveScreenshot(s path) -> b
//                           saves the window as it looks now as a PNG file; `path` must be
//                           absolute and end in ".png" (nothing else is written); false otherwise
//                           or when the file cannot be written. An offscreen window cannot be
//                           captured from outside; this is how a demo or a user shows it.
//
// A caller may have kMaxUnreadLogReplies log answers (LogLines, LogLinesSince) outstanding: being
// built, or sent and not yet read by it (behind each answer goes a Ping, which a connection
// answers only once it has read what came before). Beyond that its log requests get the error
// org.freedesktop.DBus.Error.LimitsExceeded at once, so a caller that never reads costs Pontiva
// and the bus daemon a few answers, not one per call.
//
// This is how a command reaches the window "from elsewhere" (the test commands have no menu item),
// and how an unattended run (the soak) answers the prompts that a lost connection brings up.
//
// Threads: construct, Register, ServePrompts and destroy on the GUI thread; the methods run there.
// The log's lists are built on a worker thread and answered from there, so a long log never holds
// up the window or another caller. LogLineAdded is sent from whichever thread writes the log line,
// PromptShown from the GUI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include <QDBusConnection>
#include <QDBusContext>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "platform/job_thread.h"
#include "platform/qt/gui_thread_queue.h"

class CMainFrame;
namespace platform {
class QtDesktopServices;
}

inline constexpr char kPontivaBusName[] = "io.pontiva.Pontiva";
inline constexpr char kPontivaObjectPath[] = "/io/pontiva/Pontiva";
inline constexpr char kPontivaInterface[] = "io.pontiva.Pontiva";

class PontivaBus : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "io.pontiva.Pontiva")
    Q_PROPERTY(QString LinkState READ LinkState)
    Q_PROPERTY(QString TargetState READ TargetState)
    Q_PROPERTY(QString StopFile READ StopFile)
    Q_PROPERTY(int StopLine READ StopLine)

public:
    // `frame` must outlive the service or Unregister must run first.
    explicit PontivaBus(CMainFrame& frame, QObject* parent = nullptr);
    ~PontivaBus() override;

    // Exports the object and claims the name on `connection` (default: the session bus). When
    // there is no bus or another process owns the name, the program runs without it: the reason
    // goes into the log and false is returned. Does not block beyond the bus daemon's answer.
    bool Register(const QDBusConnection& connection = QDBusConnection::sessionBus());
    // Announces every box that `desktop` shows (PromptShown) and lets AnswerPrompt press its
    // buttons. Takes the desktop's box hook. `desktop` must outlive the service or Unregister must
    // run first.
    void ServePrompts(platform::QtDesktopServices& desktop);
    // Gives the name up, stops sending signals and hands the box hook back. Idempotent.
    void Unregister();
    bool Registered() const { return registered_; }

    static constexpr int kMaxUnreadLogReplies = 4;
    // Log answers outstanding over all callers, and log requests refused so far. GUI thread.
    int UnreadLogReplies() const;
    std::uint64_t RefusedLogRequests() const { return refused_; }

    QString LinkState() const;
    QString TargetState() const;
    QString StopFile() const;
    int StopLine() const;

public slots:
    Q_SCRIPTABLE bool Command(uint id);
    Q_SCRIPTABLE QStringList LogLines();
    Q_SCRIPTABLE uint LogLinesSince(uint first, uint max, QStringList& lines);
    Q_SCRIPTABLE bool AnswerPrompt(const QString& button);
    Q_SCRIPTABLE bool SaveScreenshot(const QString& path);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;  // the about box as it opens

signals:
    Q_SCRIPTABLE void LogLineAdded(const QString& line);
    Q_SCRIPTABLE void PromptShown(const QString& caption, const QString& text);

private:
    // Answers the current call later, from a worker: `build` makes the reply's arguments from
    // the call's message. Outside a bus call (a direct call) `build` runs here and nothing is sent.
    void ReplyFromWorker(std::function<QList<QVariant>()> build);
    // Sends PropertiesChanged for what differs from the last values sent.
    void AnnounceStatus();
    // Counts a log request of the current bus call's caller, or refuses it (error reply sent)
    // when the caller is at its bound. GUI thread.
    bool AdmitLogRequest();
    // The caller has read one answer (or is gone). GUI thread.
    void LogReplyRead(const QString& caller);

    CMainFrame& frame_;
    platform::GuiThreadQueue gui_;  // what the workers hand back; before them, so it outlives them
    platform::JobThread workers_;   // builds the log's replies; finished before the frame can go
    QDBusConnection connection_;
    bool registered_ = false;
    platform::QtDesktopServices* promptDesktop_ = nullptr;
    std::vector<QPointer<QMessageBox>> prompts_;  // shown by promptDesktop_, newest last
    QVariantMap announced_;                       // the properties as last sent
    std::map<QString, int> outstanding_;          // log answers per caller, not yet read
    std::set<QString> refusedCallers_;            // callers at their bound whose refusal was logged
    std::uint64_t refused_ = 0;
    QMetaObject::Connection statusConnection_;
};
