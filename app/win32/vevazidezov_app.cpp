#include "app/win32/vevazidezov_app.h"

#include "app/log_document.h"
#include "app/resources.h"
#include "app/vevazidezov_module.h"
#include "app/win32/about_dialog.h"
#include "app/win32/log_view.h"
#include "app/win32/main_frame.h"
#include "app/win32/registration.h"
#include "app/win32/wide_text.h"
#include "app/win32/window_test_interface.h"
#include "link/link_log.h"
#include "platform/framework/win32/doc_template.h"
#include "platform/framework/win32/win32_desktop.h"

namespace {

constexpr wchar_t kLogLimitKey[] = L"Log";
constexpr wchar_t kLogLimitValue[] = L"MaxLines";

std::unique_ptr<SingleDocTemplate> MakeMainWindowTemplate(platform::DesktopServices& desktop) {
    return std::make_unique<SingleDocTemplate>(
        res::IDR_MAINFRAME, [] { return std::make_unique<CVevazIdezovDoc>(); },
        [&desktop] { return std::make_unique<CMainFrame>(desktop); },
        [](CDocument& document, CFrameWnd& frame) {
            return new CVevazIdezovView(static_cast<CVevazIdezovDoc*>(&document), frame.GetSafeHwnd());
        });
}

}  // namespace

CVevazIdezovApp::CVevazIdezovApp() : CWinApp(nullptr, &res::LoadString) {
    m_bForceReport = 1;
    SetTheApp(this);
    SetTheEditorContext(this);
}

CVevazIdezovApp::~CVevazIdezovApp() {
    CloseAllDocuments();  // the frame reaches TheApp() while it goes
    if (&TheApp() == this) SetTheApp(nullptr);
    if (&TheEditorContext() == this) SetTheEditorContext(nullptr);
}

bool CVevazIdezovApp::UpdateRegistration(bool reg) { return UpdateRegistryRegistration(theModule, reg); }

BOOL CVevazIdezovApp::InitComServer() {
    m_bComInitialised = TRUE;
    if (com::FAILED(com::CoInitializeEx(nullptr, com::COINIT_MULTITHREADED))) {
        m_bComInitialised = FALSE;
        return FALSE;
    }
    theModule.Init({}, m_hInstance);

    // A registration switch counts only as the very end of the command line.
    const auto registration = CVevazIdezovModule::FindRegistrationSwitch(GetCommandLine().c_str());
    if (registration != CVevazIdezovModule::RegistrationSwitch::None) {
        // Nothing is shown; a registration that did not happen says so in the exit status.
        if (!UpdateRegistration(registration == CVevazIdezovModule::RegistrationSwitch::Register)) exitCode_ = 1;
        m_bComInitialised = FALSE;
        theModule.Term();
        com::CoUninitialize();
        return FALSE;
    }
    if (com::FAILED(theModule.RegisterClassObjects(com::CLSCTX_LOCAL_SERVER, com::REGCLS_MULTIPLEUSE))) {
        m_bComInitialised = FALSE;
        com::CoUninitialize();
        exitCode_ = 1;
        return FALSE;
    }
    return TRUE;
}

BOOL CVevazIdezovApp::InitInstance() {
    // 1. COM and the registration switches.
    if (!InitComServer()) return FALSE;
    // The window's test interface, for tests and tools of the same user; it can answer the boxes
    // that start-up shows before the window exists.
    testInterface_ = std::make_unique<WindowTestInterface>(dynamic_cast<win32::Win32DesktopServices*>(&Desktop()));
    testInterface_->Start();
    // 2. Hosting controls: the program hosts none; nothing to enable.
    // 3. The profile.
    SetRegistryKey("Wendricht");
    LoadStdProfileSettings(4);
    // 4. The single-document template.
    AddDocTemplate(MakeMainWindowTemplate(Desktop()));
    // 5. The command line.
    cmdInfo_ = CKsxCommandLineInfo();
    ParseCommandLine(cmdInfo_);
    // 6. Started as a server: no window, no debug client, no timer.
    if (cmdInfo_.m_bRunEmbedded || cmdInfo_.m_bRunAutomated) return TRUE;
    // 7. Document, main window and view.
    if (!ProcessShellCommand(cmdInfo_) || mainWindow_ == nullptr) return FALSE;
    CMainFrame* frame = MainFrame();
    ApplyLogLimit(*frame);
    frame->SetAppCommandRouter([this](unsigned id) { return OnCmdMsg(id) != FALSE; });
    // Nobody may be there to answer a prompt once the window closes: the one on screen (a box of
    // the session thread would hold StopDebugging back) and every later one are answered at once.
    if (win32::Win32DesktopServices* desktop = OwnDesktop())
        frame->SetCloseListener([desktop] { desktop->Shutdown(); });
    // 8. The settings.
    m_strScript = cmdInfo_.m_strScript;
    m_strNode = cmdInfo_.m_strNode;
    m_strPort = cmdInfo_.m_strPort;
    // 9., 10. Title and show state, then paint at once.
    frame->SetWindowText(win32ui::FromUtf8(res::kMainWindowTitle));
    if (win32::Win32DesktopServices* desktop = OwnDesktop()) desktop->SetMainWindow(frame->GetSafeHwnd());
    frame->ShowWindow(cmdInfo_.m_bShowWindow ? SW_SHOW : SW_SHOWMINNOACTIVE);
    frame->UpdateWindow();
    // 11. The pointers of the lower layers.
    m_pMainFrame = frame;
    m_pClient = &frame->m_client;
    ksx::SetLinkLog([](const std::string& line) { LogMessage(line); });  // the link's own lines (pool mode)
    testInterface_->SetFrame(frame);
    // 12. The debug client's Init, on the session thread; its result is not looked at.
    frame->Session().Post([client = m_pClient] { client->Init("", 0); });
    // 13. The follower's window timer (id 1, 500 ms); it ends with the window.
    frame->StartPollTimer();
    return TRUE;
}

void CVevazIdezovApp::ApplyLogLimit(CMainFrame& frame) {
    CVevazIdezovDoc* document = frame.GetActiveDocument();
    const std::wstring profile = ProfileKeyPath();
    if (document == nullptr || profile.empty()) return;
    const std::wstring key = profile + L"\\" + kLogLimitKey;
    DWORD number = 0;
    DWORD size = sizeof number;
    if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), kLogLimitValue, RRF_RT_REG_DWORD, nullptr, &number, &size) ==
            ERROR_SUCCESS &&
        number > 0) {
        document->SetLineLimit(number);
        return;
    }
    wchar_t text[32] = {};
    size = sizeof text;
    if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), kLogLimitValue, RRF_RT_REG_SZ, nullptr, text, &size) !=
        ERROR_SUCCESS)
        return;
    // A value that is not a positive number keeps the default.
    wchar_t* end = nullptr;
    const unsigned long long limit = std::wcstoull(text, &end, 10);
    if (end != text && *end == L'\0' && limit > 0) document->SetLineLimit(static_cast<std::size_t>(limit));
}

CMainFrame* CVevazIdezovApp::MainFrame() const { return static_cast<CMainFrame*>(mainWindow_); }

void CVevazIdezovApp::CloseAllDocuments() {
    if (testInterface_) testInterface_->SetFrame(nullptr);  // the frame goes
    CWinApp::CloseAllDocuments();
}

int CVevazIdezovApp::ExitInstance() {
    CloseAllDocuments();
    testInterface_.reset();
    m_pMainFrame = nullptr;
    m_pClient = nullptr;
    if (m_bComInitialised) {
        theModule.RevokeClassObjects();
        theModule.Term();
        com::CoUninitialize();
        m_bComInitialised = FALSE;
    }
    return CWinApp::ExitInstance();
}

void CVevazIdezovApp::OnAbout() {
    if (aboutOpen_) return;  // never a box inside another one's loop
    if (win32::Win32DesktopServices* desktop = OwnDesktop(); desktop != nullptr && desktop->PendingBoxes() > 0) return;
    aboutOpen_ = true;
    ShowAboutBox(m_hInstance, mainWindow_ != nullptr ? mainWindow_->GetSafeHwnd() : nullptr);
    aboutOpen_ = false;
}

BOOL CVevazIdezovApp::OnCmdMsg(unsigned id) {
    if (id == res::ID_APP_ABOUT) {
        OnAbout();
        return TRUE;
    }
    return CWinApp::OnCmdMsg(id);
}
