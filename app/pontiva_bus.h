// CPontivaBus: the program on the session bus. It owns the bus name io.pontiva.Pontiva and exports
// the object /io/pontiva/Pontiva with the interface io.pontiva.Pontiva:
//
//   Command(u id) -> b      runs a command of the main window as a menu command would: its
//                           enabling rule is applied first; true when it was accepted and will run
//                           (it runs from the window's event loop right after the call returns)
//   LogLines() -> as        every log line so far, oldest first, as the window shows them
//   signal LogLineAdded(s)  each new log line, in order
//
// This is how a command reaches the window "from elsewhere" (the test commands have no menu item).
//
// Threads: construct, Register and destroy on the GUI thread; the methods run there. The signal
// is sent from whichever thread writes the log line.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

class CMainFrame;

inline constexpr char kPontivaBusName[] = "io.pontiva.Pontiva";
inline constexpr char kPontivaObjectPath[] = "/io/pontiva/Pontiva";
inline constexpr char kPontivaInterface[] = "io.pontiva.Pontiva";

class CPontivaBus : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "io.pontiva.Pontiva")

public:
    // `frame` must outlive the service or Unregister must run first.
    explicit CPontivaBus(CMainFrame& frame, QObject* parent = nullptr);
    ~CPontivaBus() override;

    // Exports the object and claims the name on `connection` (default: the session bus). When
    // there is no bus or another process owns the name, the program runs without it: the reason
    // goes into the log and false is returned. Does not block beyond the bus daemon's answer.
    bool Register(const QDBusConnection& connection = QDBusConnection::sessionBus());
    // Gives the name up and stops sending signals. Idempotent.
    void Unregister();
    bool Registered() const { return registered_; }

public slots:
    Q_SCRIPTABLE bool Command(uint id);
    Q_SCRIPTABLE QStringList LogLines() const;

signals:
    Q_SCRIPTABLE void LogLineAdded(const QString& line);

private:
    CMainFrame& frame_;
    QDBusConnection connection_;
    bool registered_ = false;
};
