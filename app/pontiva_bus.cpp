#include "app/pontiva_bus.h"

#include <unistd.h>

#include <limits>

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryFile>

#include "app/about_dialog.h"
#include "app/log_document.h"
#include "app/main_frame.h"
#include "platform/codepage.h"
#include "platform/qt/qt_desktop.h"

namespace {

QString ToQString(const std::string& narrow) { return QString::fromStdU16String(platform::NarrowToWide(narrow)); }

constexpr std::size_t kCopyChunk = 4096;  // lines copied under one lock of the document
constexpr uint kMaxPage = 10000;          // lines in one LogLinesSince answer

// Up to `max` held lines from sequence number `first` on, copied a chunk at a time so that the
// document's lock is never held for long; the number of the first line given comes back in
// `start`.
QStringList CopyLog(const CVevazIdezovDoc& document, std::uint64_t first, std::size_t max, std::uint64_t* start) {
    QStringList lines;
    // Where the answer starts, also when no line is asked for.
    *start = document.CopyLines(first, 0).first;
    bool begun = false;
    while (static_cast<std::size_t>(lines.size()) < max) {
        const std::size_t want = std::min(kCopyChunk, max - static_cast<std::size_t>(lines.size()));
        CVevazIdezovDoc::LineRange range = document.CopyLines(first, want);
        if (!begun) {
            *start = range.first;
            begun = true;
        }
        if (range.lines.empty()) break;
        for (const std::string& line : range.lines) lines << ToQString(line);
        first = range.first + range.lines.size();
    }
    return lines;
}

}  // namespace

PontivaBus::PontivaBus(CMainFrame& frame, QObject* parent)
    : QObject(parent), frame_(frame), connection_(QStringLiteral("")) {}

PontivaBus::~PontivaBus() { Unregister(); }

bool PontivaBus::Register(const QDBusConnection& connection) {
    if (registered_) return true;
    connection_ = connection;
    const std::string name = kPontivaBusName;
    if (!connection_.isConnected()) {
        frame_.AddLogLine("CPontivaBus::Register: no session bus (" + connection_.lastError().message().toStdString() +
                          "); Pontiva runs without the bus name " + name);
        return false;
    }
    if (!connection_.registerObject(QLatin1String(kPontivaObjectPath), this,
                                    QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportScriptableSignals |
                                        QDBusConnection::ExportAllProperties)) {
        frame_.AddLogLine("CPontivaBus::Register: the object " + std::string(kPontivaObjectPath) +
                          " is taken on this connection; Pontiva runs without the bus name " + name);
        return false;
    }
    if (!connection_.registerService(QLatin1String(kPontivaBusName))) {
        connection_.unregisterObject(QLatin1String(kPontivaObjectPath));
        const QString owner = connection_.interface()->serviceOwner(QLatin1String(kPontivaBusName)).value();
        frame_.AddLogLine("CPontivaBus::Register: the bus name " + name + " is owned by another process" +
                          (owner.isEmpty() ? std::string() : " (" + owner.toStdString() + ")") +
                          "; Pontiva runs without it");
        return false;
    }
    registered_ = true;
    qApp->installEventFilter(this);  // the about box is announced as it opens
    announced_ = {{QStringLiteral("LinkState"), LinkState()},
                  {QStringLiteral("TargetState"), TargetState()},
                  {QStringLiteral("StopFile"), StopFile()},
                  {QStringLiteral("StopLine"), StopLine()}};
    statusConnection_ = connect(&frame_, &CMainFrame::StatusChanged, this, &PontivaBus::AnnounceStatus);
    QDBusConnection signalConnection = connection_;
    frame_.SetLogLineListener([signalConnection](const std::string& line) mutable {
        QDBusMessage signal = QDBusMessage::createSignal(
            QLatin1String(kPontivaObjectPath), QLatin1String(kPontivaInterface), QStringLiteral("LogLineAdded"));
        signal << ToQString(line);
        signalConnection.send(signal);  // queued by the connection; never blocks
    });
    return true;
}

void PontivaBus::ServePrompts(platform::QtDesktopServices& desktop) {
    promptDesktop_ = &desktop;
    desktop.SetBoxHook([this](QMessageBox& box) {
        std::erase_if(prompts_, [](const QPointer<QMessageBox>& p) { return p.isNull(); });
        prompts_.emplace_back(&box);
        emit PromptShown(box.windowTitle(), box.text());
    });
}

void PontivaBus::Unregister() {
    if (promptDesktop_) {
        promptDesktop_->SetBoxHook(nullptr);
        promptDesktop_ = nullptr;
        prompts_.clear();
    }
    workers_.Finish();  // they read the frame's document
    if (!registered_) return;
    registered_ = false;
    qApp->removeEventFilter(this);
    disconnect(statusConnection_);
    frame_.SetLogLineListener(nullptr);
    connection_.unregisterService(QLatin1String(kPontivaBusName));
    connection_.unregisterObject(QLatin1String(kPontivaObjectPath));
}

QString PontivaBus::LinkState() const { return ToQString(frame_.Status().linkState); }
QString PontivaBus::TargetState() const { return ToQString(frame_.Status().targetState); }
QString PontivaBus::StopFile() const { return ToQString(frame_.Status().stopFile); }
int PontivaBus::StopLine() const { return frame_.Status().stopLine; }

void PontivaBus::AnnounceStatus() {
    if (!registered_) return;
    const QVariantMap now = {{QStringLiteral("LinkState"), LinkState()},
                             {QStringLiteral("TargetState"), TargetState()},
                             {QStringLiteral("StopFile"), StopFile()},
                             {QStringLiteral("StopLine"), StopLine()}};
    QVariantMap changed;
    for (auto it = now.begin(); it != now.end(); ++it)
        if (announced_.value(it.key()) != it.value()) changed.insert(it.key(), it.value());
    if (changed.isEmpty()) return;
    announced_ = now;
    QDBusMessage signal =
        QDBusMessage::createSignal(QLatin1String(kPontivaObjectPath), QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    signal << QLatin1String(kPontivaInterface) << changed << QStringList();
    connection_.send(signal);
}

bool PontivaBus::Command(uint id) {
    // While a box is open the user is being asked something: nothing from outside runs meanwhile,
    // and no box opens inside another one's event loop (each would nest one loop deeper).
    if (QApplication::activeModalWidget() != nullptr) return false;
    if (!frame_.IsKnownCommand(id) || !frame_.IsCommandEnabled(id)) return false;
    // Run from the event loop, so a command that opens a box or closes the window does not hold
    // the caller's reply. Commands accepted together run one after the other; one that finds a
    // box opened by an earlier one does not run.
    QMetaObject::invokeMethod(
        &frame_,
        [frame = &frame_, id] {
            if (QApplication::activeModalWidget() == nullptr) frame->Execute(id);
        },
        Qt::QueuedConnection);
    return true;
}

bool PontivaBus::AdmitLogRequest() {
    const QString caller = message().service();
    int& outstanding = outstanding_[caller];
    if (outstanding < kMaxUnreadLogReplies) {
        ++outstanding;
        return true;
    }
    ++refused_;
    sendErrorReply(QDBusError::LimitsExceeded, QStringLiteral("%1 log answers to this caller are not read yet; read "
                                                              "them before asking again")
                                                   .arg(kMaxUnreadLogReplies));
    // Said once while the caller stays at its bound, so that a flood of refusals costs one line.
    if (refusedCallers_.insert(caller).second)
        frame_.AddLogLine("CPontivaBus: the caller " + caller.toStdString() + " has " +
                          std::to_string(kMaxUnreadLogReplies) +
                          " log answers unread; its log requests are refused until it reads them");
    return false;
}

void PontivaBus::LogReplyRead(const QString& caller) {
    auto it = outstanding_.find(caller);
    if (it == outstanding_.end()) return;
    if (--it->second <= 0) outstanding_.erase(it);
    refusedCallers_.erase(caller);
}

int PontivaBus::UnreadLogReplies() const {
    int total = 0;
    for (const auto& [caller, count] : outstanding_) total += count;
    return total;
}

void PontivaBus::ReplyFromWorker(std::function<QList<QVariant>()> build) {
    if (!calledFromDBus()) return;
    setDelayedReply(true);
    workers_.Post([this, call = message(), connection = connection(), build = std::move(build)]() mutable {
        connection.send(call.createReply(build()));  // the connection is thread-safe
        // A connection answers a Ping only once it has read what came before it: the answer is
        // read when the Ping is. The caller's going away ends the wait too (the bus answers for it).
        const QString caller = call.service();
        QDBusPendingCall read = connection.asyncCall(
            QDBusMessage::createMethodCall(caller, QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Peer"),
                                           QStringLiteral("Ping")),
            std::numeric_limits<int>::max());  // no time-out: an unread answer stays counted
        gui_.Post([this, caller, read] {
            auto* watcher = new QDBusPendingCallWatcher(read, this);
            connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, caller](QDBusPendingCallWatcher* w) {
                LogReplyRead(caller);
                w->deleteLater();
            });
        });
    });
}

QStringList PontivaBus::LogLines() {
    const CVevazIdezovDoc* document = frame_.GetActiveDocument();
    auto build = [document] {
        std::uint64_t start = 0;
        return document != nullptr ? CopyLog(*document, 0, static_cast<std::size_t>(-1), &start) : QStringList();
    };
    if (!calledFromDBus()) return build();
    if (!AdmitLogRequest()) return {};
    ReplyFromWorker([build] { return QList<QVariant>{build()}; });
    return {};
}

uint PontivaBus::LogLinesSince(uint first, uint max, QStringList& lines) {
    const CVevazIdezovDoc* document = frame_.GetActiveDocument();
    // Line number n is sequence number n - 1; 0 counts as 1.
    const std::uint64_t from = first > 0 ? first - 1 : 0;
    const std::size_t count = std::min(max, kMaxPage);
    auto build = [document, from, count](QStringList& out) -> uint {
        if (document == nullptr) return 1;
        std::uint64_t start = from;
        out = CopyLog(*document, from, count, &start);
        return static_cast<uint>(start + 1);
    };
    if (!calledFromDBus()) return build(lines);
    if (!AdmitLogRequest()) return 0;
    ReplyFromWorker([build] {
        QStringList out;
        const uint start = build(out);
        return QList<QVariant>{QVariant::fromValue(start), out};
    });
    return 0;
}

bool PontivaBus::AnswerPrompt(const QString& button) {
    QMessageBox::StandardButton which = QMessageBox::NoButton;
    if (button == QLatin1String("Ok"))
        which = QMessageBox::Ok;
    else if (button == QLatin1String("Retry"))
        which = QMessageBox::Retry;
    else if (button == QLatin1String("Cancel"))
        which = QMessageBox::Cancel;
    for (auto it = prompts_.rbegin(); it != prompts_.rend(); ++it) {
        QMessageBox* box = it->data();
        if (box == nullptr || !box->isVisible()) continue;
        QAbstractButton* pressed = which == QMessageBox::NoButton ? nullptr : box->button(which);
        if (pressed == nullptr) return false;
        pressed->click();
        return true;
    }
    // The about box is the other box that can stand; its one button is OK.
    if (auto* about = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget())) {
        if (which != QMessageBox::Ok) return false;
        about->OkButton()->click();
        return true;
    }
    return false;
}

bool PontivaBus::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && registered_) {
        if (auto* about = qobject_cast<CAboutDlg*>(watched))
            emit PromptShown(about->windowTitle(), about->VersionLabel()->text());
    }
    return QObject::eventFilter(watched, event);
}

bool PontivaBus::SaveScreenshot(const QString& path) {
    // Only a picture, only where asked for in so many words: no relative paths, no other kinds of file.
    if (!QDir::isAbsolutePath(path) || !path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) return false;
    // Any process on the bus may ask, so never replace a file that is already there.
    if (QFileInfo::exists(path)) return false;
    QByteArray png;
    {
        QBuffer buffer(&png);
        if (!buffer.open(QIODevice::WriteOnly) || !frame_.grab().toImage().save(&buffer, "PNG")) return false;
    }
    // Whole or not at all: written beside it under a name of its own, made durable, then given its
    // name in one step that fails if the name has been taken meanwhile. A write that fails (a
    // full disk) leaves nothing behind.
    const QFileInfo target(path);
    QTemporaryFile file(target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX"));
    if (!file.open()) return false;
    if (file.write(png) != png.size() || !file.flush() || ::fsync(file.handle()) != 0) return false;
    if (!file.rename(path)) return false;  // never replaces (renameat2 RENAME_NOREPLACE, or link)
    file.setAutoRemove(false);
    return true;
}
