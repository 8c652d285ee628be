#include "platform/framework/qt/win_app.h"

#include <QApplication>
#include <QFile>
#include <QSettings>

#include "platform/framework/qt/doc_template.h"
#include "platform/framework/qt/frame_window.h"
#include "platform/qt/qt_desktop.h"
#include "platform/qt/registration_store.h"
#include "platform/qt/termination_signals.h"

namespace {

constexpr char kRecentFileSection[] = "Recent File List";

// The framework's own messages.
constexpr char kUnregisterDone[] =
    "Die Systemregistrierungseinträge wurden entfernt und die INI-Datei (falls vorhanden) wurde gelöscht.";
constexpr char kUnregisterFailed[] =
    "Nicht alle Systemregistrierungseinträge (bzw. die INI-Datei) konnten entfernt werden.";
constexpr char kCreateFailed[] = "Leeres Dokument konnte nicht erstellt werden.";
constexpr char kOpenFailed[] = "Dokument konnte nicht geöffnet werden.";

}  // namespace

CWinApp::CWinApp(const char* appName, StringTable strings) : strings_(strings) {
    if (appName != nullptr)
        m_pszAppName = appName;
    else if (strings_ != nullptr)
        m_pszAppName = strings_(kAppTitleString);
}

CWinApp::~CWinApp() { CloseAllDocuments(); }

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::ExitInstance() {
    if (m_bProfileWritable) SaveStdProfileSettings();
    return m_nExitCode;
}

int CWinApp::WinMain() {
    // The signals end the program in order from the start, also while start-up shows a box.
    if (QCoreApplication::instance() != nullptr)
        termination_ = std::make_unique<TerminationSignals>([this] { OnTerminationSignal(); });
    int code;
    if (!InitInstance()) {
        CloseAllDocuments();
        code = ExitInstance();
    } else {
        code = Run();
    }
    // The Qt desktop goes while the QApplication still exists.
    if (ownDesktop_) {
        desktop_ = nullptr;
        ownDesktop_.reset();
    }
    termination_.reset();
    return code;
}

void CWinApp::OnTerminationSignal() {
    terminateRequested_ = true;
    // Nobody may be there to answer a prompt: the one on screen, and any that start-up or the
    // session thread raises before its StopDebugging has run, are answered at once (Cancel or
    // Ok), so the program ends even while a prompt was waiting.
    if (ownDesktop_) ownDesktop_->Shutdown();
    if (!running_) return;  // start-up finishes first; Run then ends at once
    if (m_pMainWnd != nullptr)
        m_pMainWnd->close();  // OnClose: StopDebugging, then the window closes and the loop ends
    else
        QCoreApplication::quit();
}

int CWinApp::Run() {
    auto* app = QCoreApplication::instance();
    if (auto* gui = qobject_cast<QGuiApplication*>(app)) gui->setQuitOnLastWindowClosed(false);
    std::unique_ptr<TerminationSignals> own;
    if (!termination_) own = std::make_unique<TerminationSignals>([this] { OnTerminationSignal(); });
    if (m_pMainWnd != nullptr)
        QObject::connect(m_pMainWnd, &CFrameWnd::Closed, app, &QCoreApplication::quit, Qt::QueuedConnection);
    running_ = true;
    // A signal during start-up: end as soon as the loop runs.
    if (terminateRequested_)
        QMetaObject::invokeMethod(
            app, [this] { OnTerminationSignal(); }, Qt::QueuedConnection);
    app->exec();
    running_ = false;
    // Prompts that a task still queued might raise are answered at once from now on.
    if (ownDesktop_) ownDesktop_->Shutdown();
    CloseAllDocuments();
    return ExitInstance();
}

void CWinApp::SetCommandLine(std::vector<std::string> args) { args_ = std::move(args); }

std::string CWinApp::GetCommandLine() const { return JoinCommandLine(args_); }

void CWinApp::ParseCommandLine(CCommandLineInfo& info) const { ::ParseCommandLine(args_, info); }

BOOL CWinApp::ProcessShellCommand(CCommandLineInfo& info) {
    switch (info.m_nShellCommand) {
        case CCommandLineInfo::FileNew:
            OnFileNew();
            if (m_pMainWnd == nullptr) {
                AfxMessageBox(kCreateFailed);
                m_nExitCode = 1;
                return FALSE;
            }
            return TRUE;
        case CCommandLineInfo::FileOpen:
            if (docTemplate_ == nullptr || docTemplate_->OpenDocumentFile(info.m_strFileName.c_str()) == nullptr) {
                AfxMessageBox(kOpenFailed);
                m_nExitCode = 1;
                return FALSE;
            }
            m_pMainWnd = docTemplate_->Frame();
            return TRUE;
        case CCommandLineInfo::AppRegister:
            Register();
            m_bProfileWritable = false;
            return FALSE;
        case CCommandLineInfo::AppUnregister: {
            const BOOL unregistered = Unregister();
            if (!info.m_bRunEmbedded) AfxMessageBox(unregistered ? kUnregisterDone : kUnregisterFailed);
            if (!unregistered) m_nExitCode = 1;
            m_bProfileWritable = false;
            return FALSE;
        }
        case CCommandLineInfo::FilePrint:
        case CCommandLineInfo::FilePrintTo:
        case CCommandLineInfo::FileDDE: return FALSE;
        case CCommandLineInfo::FileNothing: return TRUE;
    }
    return FALSE;
}

void CWinApp::SetRegistryKey(const char* key) {
    m_pszRegistryKey = key;
    m_pszProfileName = m_pszAppName;
}

void CWinApp::LoadStdProfileSettings(unsigned maxRecentFiles) {
    m_nMaxRecentFiles = maxRecentFiles;
    m_recentFiles.assign(maxRecentFiles, std::string());
    const auto profile = platform::OpenProfile(QString::fromStdString(m_pszProfileName));
    for (unsigned i = 0; i < maxRecentFiles; ++i)
        m_recentFiles[i] =
            profile->value(QStringLiteral("%1/File%2").arg(kRecentFileSection).arg(i + 1)).toString().toStdString();
}

void CWinApp::SaveStdProfileSettings() {
    if (m_pszProfileName.empty() || m_nMaxRecentFiles == 0) return;
    const auto profile = platform::OpenProfile(QString::fromStdString(m_pszProfileName));
    // The list is written whole: the section goes, then the entries that are set. Nothing is
    // written (and no file made) while the list is and was empty.
    const bool hadSection = profile->childGroups().contains(QLatin1String(kRecentFileSection));
    bool any = false;
    for (const std::string& file : m_recentFiles) any = any || !file.empty();
    if (!hadSection && !any) return;
    profile->remove(QLatin1String(kRecentFileSection));
    for (std::size_t i = 0; i < m_recentFiles.size(); ++i)
        if (!m_recentFiles[i].empty())
            profile->setValue(QStringLiteral("%1/File%2").arg(kRecentFileSection).arg(i + 1),
                              QString::fromStdString(m_recentFiles[i]));
    profile->sync();
}

BOOL CWinApp::Register() { return TRUE; }

BOOL CWinApp::Unregister() {
    if (m_pszProfileName.empty()) return TRUE;
    const auto profile = platform::OpenProfile(QString::fromStdString(m_pszProfileName));
    profile->clear();
    profile->sync();
    const QString file = profile->fileName();
    return (!QFile::exists(file) || QFile::remove(file)) && profile->status() == QSettings::NoError ? TRUE : FALSE;
}

void CWinApp::AddDocTemplate(std::unique_ptr<CSingleDocTemplate> docTemplate) {
    docTemplate_ = std::move(docTemplate);
    if (docTemplate_) docTemplate_->LoadTemplate(strings_);
}

void CWinApp::OnFileNew() {
    if (docTemplate_ == nullptr) return;
    if (docTemplate_->OpenDocumentFile(nullptr) != nullptr) m_pMainWnd = docTemplate_->Frame();
}

BOOL CWinApp::OnCmdMsg(unsigned id) {
    if (id == kFileNewCommand) {
        OnFileNew();
        return TRUE;
    }
    return FALSE;
}

void CWinApp::CloseAllDocuments() {
    m_pMainWnd = nullptr;
    if (docTemplate_) docTemplate_->CloseAllDocuments();
}

void CWinApp::SetDesktop(platform::DesktopServices* desktop) { desktop_ = desktop; }

platform::DesktopServices& CWinApp::Desktop() {
    if (desktop_ == nullptr) {
        ownDesktop_ = std::make_unique<platform::QtDesktopServices>(m_pszAppName);
        desktop_ = ownDesktop_.get();
        if (terminateRequested_) ownDesktop_->Shutdown();  // the signal came before any box
    }
    return *desktop_;
}

void CWinApp::AfxMessageBox(const std::string& text) {
    Desktop().MessageBox(text, m_pszAppName, platform::MessageIcon::Warning, platform::MessageButtons::Ok);
}
