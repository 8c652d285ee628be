#include "platform/framework/qt/win_app.h"

#include <QApplication>
#include <QFile>
#include <QSettings>

#include "platform/framework/framework_texts.h"
#include "platform/framework/qt/doc_template.h"
#include "platform/framework/qt/frame_window.h"
#include "platform/qt/qt_desktop.h"
#include "platform/qt/registration_store.h"
#include "platform/qt/termination_signals.h"

namespace {

using framework_texts::kCreateFailed;
using framework_texts::kOpenFailed;
using framework_texts::kRecentFileSection;
using framework_texts::kUnregisterDone;
using framework_texts::kUnregisterFailed;

}  // namespace

CWinApp::CWinApp(const char* appName, StringTable strings) : strings_(strings) {
    if (appName != nullptr)
        appName_ = appName;
    else if (strings_ != nullptr)
        appName_ = strings_(kAppTitleString);
}

CWinApp::~CWinApp() { CloseAllDocuments(); }

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::ExitInstance() {
    if (profileWritable_) SaveStdProfileSettings();
    return exitCode_;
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
    if (mainWindow_ != nullptr)
        mainWindow_->close();  // OnClose: StopDebugging, then the window closes and the loop ends
    else
        QCoreApplication::quit();
}

int CWinApp::Run() {
    auto* app = QCoreApplication::instance();
    if (auto* gui = qobject_cast<QGuiApplication*>(app)) gui->setQuitOnLastWindowClosed(false);
    std::unique_ptr<TerminationSignals> own;
    if (!termination_) own = std::make_unique<TerminationSignals>([this] { OnTerminationSignal(); });
    if (mainWindow_ != nullptr)
        QObject::connect(mainWindow_, &CFrameWnd::Closed, app, &QCoreApplication::quit, Qt::QueuedConnection);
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
    switch (info.shellCommand_) {
        case CCommandLineInfo::FileNew:
            OnFileNew();
            if (mainWindow_ == nullptr) {
                AfxMessageBox(kCreateFailed);
                exitCode_ = 1;
                return FALSE;
            }
            return TRUE;
        case CCommandLineInfo::FileOpen:
            if (docTemplate_ == nullptr || docTemplate_->OpenDocumentFile(info.fileName_.c_str()) == nullptr) {
                AfxMessageBox(kOpenFailed);
                exitCode_ = 1;
                return FALSE;
            }
            mainWindow_ = docTemplate_->Frame();
            return TRUE;
        case CCommandLineInfo::AppRegister:
            Register();
            profileWritable_ = false;
            return FALSE;
        case CCommandLineInfo::AppUnregister: {
            const BOOL unregistered = Unregister();
            if (!info.m_bRunEmbedded) AfxMessageBox(unregistered ? kUnregisterDone : kUnregisterFailed);
            if (!unregistered) exitCode_ = 1;
            profileWritable_ = false;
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
    registryKey_ = key;
    profileName_ = appName_;
}

void CWinApp::LoadStdProfileSettings(unsigned maxRecentFiles) {
    maxRecentFiles_ = maxRecentFiles;
    recentFiles_.assign(maxRecentFiles, std::string());
    const auto profile = platform::OpenProfile(QString::fromStdString(profileName_));
    for (unsigned i = 0; i < maxRecentFiles; ++i)
        recentFiles_[i] =
            profile->value(QStringLiteral("%1/File%2").arg(kRecentFileSection).arg(i + 1)).toString().toStdString();
}

void CWinApp::SaveStdProfileSettings() {
    if (profileName_.empty() || maxRecentFiles_ == 0) return;
    const auto profile = platform::OpenProfile(QString::fromStdString(profileName_));
    // The list is written whole: the section goes, then the entries that are set. Nothing is
    // written (and no file made) while the list is and was empty.
    const bool hadSection = profile->childGroups().contains(QLatin1String(kRecentFileSection));
    bool any = false;
    for (const std::string& file : recentFiles_) any = any || !file.empty();
    if (!hadSection && !any) return;
    profile->remove(QLatin1String(kRecentFileSection));
    for (std::size_t i = 0; i < recentFiles_.size(); ++i)
        if (!recentFiles_[i].empty())
            profile->setValue(QStringLiteral("%1/File%2").arg(kRecentFileSection).arg(i + 1),
                              QString::fromStdString(recentFiles_[i]));
    profile->sync();
}

BOOL CWinApp::Register() { return TRUE; }

BOOL CWinApp::Unregister() {
    if (profileName_.empty()) return TRUE;
    const auto profile = platform::OpenProfile(QString::fromStdString(profileName_));
    profile->clear();
    profile->sync();
    const QString file = profile->fileName();
    return (!QFile::exists(file) || QFile::remove(file)) && profile->status() == QSettings::NoError ? TRUE : FALSE;
}

void CWinApp::AddDocTemplate(std::unique_ptr<SingleDocTemplate> docTemplate) {
    docTemplate_ = std::move(docTemplate);
    if (docTemplate_) docTemplate_->LoadTemplate(strings_);
}

void CWinApp::OnFileNew() {
    if (docTemplate_ == nullptr) return;
    if (docTemplate_->OpenDocumentFile(nullptr) != nullptr) mainWindow_ = docTemplate_->Frame();
}

BOOL CWinApp::OnCmdMsg(unsigned id) {
    if (id == kFileNewCommand) {
        OnFileNew();
        return TRUE;
    }
    return FALSE;
}

void CWinApp::CloseAllDocuments() {
    mainWindow_ = nullptr;
    if (docTemplate_) docTemplate_->CloseAllDocuments();
}

void CWinApp::SetDesktop(platform::DesktopServices* desktop) { desktop_ = desktop; }

platform::DesktopServices& CWinApp::Desktop() {
    if (desktop_ == nullptr) {
        ownDesktop_ = std::make_unique<platform::QtDesktopServices>(appName_);
        desktop_ = ownDesktop_.get();
        if (terminateRequested_) ownDesktop_->Shutdown();  // the signal came before any box
    }
    return *desktop_;
}

void CWinApp::AfxMessageBox(const std::string& text) {
    Desktop().MessageBox(text, appName_, platform::MessageIcon::Warning, platform::MessageButtons::Ok);
}
