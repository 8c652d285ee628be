#include "platform/framework/win32/win_app.h"

#include <shellapi.h>

#include "platform/codepage.h"
#include "platform/framework/win32/doc_template.h"
#include "platform/framework/win32/frame_window.h"
#include "platform/framework/win32/win32_desktop.h"

namespace {

constexpr wchar_t kRecentFileSection[] = L"Recent File List";

// The framework's own messages.
constexpr char kUnregisterDone[] =
    "Die Systemregistrierungseinträge wurden entfernt und die INI-Datei (falls vorhanden) wurde gelöscht.";
constexpr char kUnregisterFailed[] =
    "Nicht alle Systemregistrierungseinträge (bzw. die INI-Datei) konnten entfernt werden.";
constexpr char kCreateFailed[] = "Leeres Dokument konnte nicht erstellt werden.";
constexpr char kOpenFailed[] = "Dokument konnte nicht geöffnet werden.";

std::wstring Wide(std::string_view narrow) {
    const std::u16string wide = platform::NarrowToWide(narrow);
    return std::wstring(wide.begin(), wide.end());
}

std::string Narrow(std::wstring_view wide) { return platform::WideToNarrow(std::u16string(wide.begin(), wide.end())); }

}  // namespace

CWinApp::CWinApp(const char* appName, StringTable strings)
    : m_hInstance(::GetModuleHandleW(nullptr)), strings_(strings) {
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
    int code;
    if (!InitInstance()) {
        CloseAllDocuments();
        code = ExitInstance();
    } else {
        code = Run();
    }
    desktop_ = nullptr;
    ownDesktop_.reset();
    return code;
}

int CWinApp::Run() {
    MSG message{};
    for (;;) {
        // Idle processing once each time the queue runs empty, then wait for the next message.
        if (!::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE)) {
            if (mainWindow_ != nullptr) mainWindow_->OnIdle();
            ::WaitMessage();
            continue;
        }
        const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
        if (got == 0 || got == -1) break;
        if (mainWindow_ != nullptr && mainWindow_->PreTranslateMessage(message)) continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    // Prompts that a task still queued might raise are answered at once from now on.
    if (ownDesktop_) ownDesktop_->Shutdown();
    CloseAllDocuments();
    return ExitInstance();
}

void CWinApp::SetCommandLine(std::vector<std::string> args) {
    args_ = std::move(args);
    argsSet_ = true;
}

const std::vector<std::string>& CWinApp::Arguments() const {
    if (!argsSet_ && args_.empty()) {
        int count = 0;
        if (LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
            for (int i = 0; i < count; ++i) args_.push_back(Narrow(argv[i]));
            ::LocalFree(argv);
        }
    }
    return args_;
}

std::string CWinApp::GetCommandLine() const {
    if (argsSet_) return JoinCommandLine(args_);
    return Narrow(::GetCommandLineW());
}

void CWinApp::ParseCommandLine(CCommandLineInfo& info) const { ::ParseCommandLine(Arguments(), info); }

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
            mainWindow_->SetQuitOnDestroy(true);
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

std::wstring CWinApp::ProfileKeyPath() const {
    if (registryKey_.empty() || profileName_.empty()) return {};
    return L"Software\\" + Wide(registryKey_) + L"\\" + Wide(profileName_);
}

void CWinApp::LoadStdProfileSettings(unsigned maxRecentFiles) {
    maxRecentFiles_ = maxRecentFiles;
    recentFiles_.assign(maxRecentFiles, std::string());
    const std::wstring path = ProfileKeyPath();
    if (path.empty()) return;
    const std::wstring section = path + L"\\" + kRecentFileSection;
    for (unsigned i = 0; i < maxRecentFiles; ++i) {
        const std::wstring name = L"File" + std::to_wstring(i + 1);
        wchar_t value[MAX_PATH * 2] = {};
        DWORD size = sizeof value;
        if (::RegGetValueW(HKEY_CURRENT_USER, section.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, value, &size) ==
            ERROR_SUCCESS)
            recentFiles_[i] = Narrow(value);
    }
}

void CWinApp::SaveStdProfileSettings() {
    const std::wstring path = ProfileKeyPath();
    if (path.empty() || maxRecentFiles_ == 0) return;
    const std::wstring section = path + L"\\" + kRecentFileSection;
    // The list is written whole: the section goes, then the entries that are set. Nothing is
    // written (and no key made) while the list is and was empty.
    HKEY existing = nullptr;
    const bool hadSection =
        ::RegOpenKeyExW(HKEY_CURRENT_USER, section.c_str(), 0, KEY_READ, &existing) == ERROR_SUCCESS;
    if (existing != nullptr) ::RegCloseKey(existing);
    bool any = false;
    for (const std::string& file : recentFiles_) any = any || !file.empty();
    if (!hadSection && !any) return;
    ::RegDeleteTreeW(HKEY_CURRENT_USER, section.c_str());
    HKEY key = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, section.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    for (std::size_t i = 0; i < recentFiles_.size(); ++i) {
        if (recentFiles_[i].empty()) continue;
        const std::wstring name = L"File" + std::to_wstring(i + 1);
        const std::wstring value = Wide(recentFiles_[i]);
        ::RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    ::RegCloseKey(key);
}

BOOL CWinApp::Register() { return TRUE; }

BOOL CWinApp::Unregister() {
    const std::wstring path = ProfileKeyPath();
    if (path.empty()) return TRUE;
    const LSTATUS deleted = ::RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
    if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND) return FALSE;
    ::RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str());
    HKEY left = nullptr;
    const bool gone = ::RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &left) != ERROR_SUCCESS;
    if (left != nullptr) ::RegCloseKey(left);
    return gone ? TRUE : FALSE;
}

void CWinApp::AddDocTemplate(std::unique_ptr<SingleDocTemplate> docTemplate) {
    docTemplate_ = std::move(docTemplate);
    if (docTemplate_) docTemplate_->LoadTemplate(strings_);
}

void CWinApp::OnFileNew() {
    if (docTemplate_ == nullptr) return;
    if (docTemplate_->OpenDocumentFile(nullptr) != nullptr) {
        mainWindow_ = docTemplate_->Frame();
        mainWindow_->SetQuitOnDestroy(true);
    }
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
        ownDesktop_ = std::make_unique<win32::Win32DesktopServices>(appName_);
        desktop_ = ownDesktop_.get();
    }
    return *desktop_;
}

void CWinApp::AfxMessageBox(const std::string& text) {
    Desktop().MessageBox(text, appName_, platform::MessageIcon::Warning, platform::MessageButtons::Ok);
}
