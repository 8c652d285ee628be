#include "app/pontiva_bus.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>

#include "app/log_document.h"
#include "app/main_frame.h"
#include "platform/codepage.h"
#include "platform/qt/qt_desktop.h"

namespace {

QString ToQString(const std::string& narrow) { return QString::fromStdU16String(platform::NarrowToWide(narrow)); }

}  // namespace

CPontivaBus::CPontivaBus(CMainFrame& frame, QObject* parent)
    : QObject(parent), frame_(frame), connection_(QStringLiteral("")) {}

CPontivaBus::~CPontivaBus() { Unregister(); }

bool CPontivaBus::Register(const QDBusConnection& connection) {
    if (registered_) return true;
    connection_ = connection;
    const std::string name = kPontivaBusName;
    if (!connection_.isConnected()) {
        frame_.AddLogLine("CPontivaBus::Register: no session bus (" + connection_.lastError().message().toStdString() +
                          "); Pontiva runs without the bus name " + name);
        return false;
    }
    if (!connection_.registerObject(
            QLatin1String(kPontivaObjectPath), this,
            QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportScriptableSignals)) {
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
    QDBusConnection signalConnection = connection_;
    frame_.SetLogLineListener([signalConnection](const std::string& line) mutable {
        QDBusMessage signal = QDBusMessage::createSignal(
            QLatin1String(kPontivaObjectPath), QLatin1String(kPontivaInterface), QStringLiteral("LogLineAdded"));
        signal << ToQString(line);
        signalConnection.send(signal);  // queued by the connection; never blocks
    });
    return true;
}

void CPontivaBus::ServePrompts(platform::QtDesktopServices& desktop) {
    promptDesktop_ = &desktop;
    desktop.SetBoxHook([this](QMessageBox& box) {
        std::erase_if(prompts_, [](const QPointer<QMessageBox>& p) { return p.isNull(); });
        prompts_.emplace_back(&box);
        emit PromptShown(box.windowTitle(), box.text());
    });
}

void CPontivaBus::Unregister() {
    if (promptDesktop_) {
        promptDesktop_->SetBoxHook(nullptr);
        promptDesktop_ = nullptr;
        prompts_.clear();
    }
    if (!registered_) return;
    registered_ = false;
    frame_.SetLogLineListener(nullptr);
    connection_.unregisterService(QLatin1String(kPontivaBusName));
    connection_.unregisterObject(QLatin1String(kPontivaObjectPath));
}

bool CPontivaBus::Command(uint id) {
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

QStringList CPontivaBus::LogLines() const {
    QStringList lines;
    if (CVevazIdezovDoc* document = frame_.GetActiveDocument()) {
        const std::vector<std::string> all = document->Lines();
        lines.reserve(static_cast<qsizetype>(all.size()));
        for (const std::string& line : all) lines << ToQString(line);
    }
    return lines;
}

bool CPontivaBus::AnswerPrompt(const QString& button) {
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
    return false;
}

bool CPontivaBus::SaveScreenshot(const QString& path) {
    // Only a picture, only where asked for in so many words: no relative paths, no other kinds of file.
    if (!QDir::isAbsolutePath(path) || !path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) return false;
    // Any process on the bus may ask, so never replace a file that is already there.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return false;
    return frame_.grab().toImage().save(&file, "PNG");
}
