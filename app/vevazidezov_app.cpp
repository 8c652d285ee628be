#include "app/vevazidezov_app.h"

#include <QApplication>
#include <QCoreApplication>
#include <QSettings>
#include <cstdio>

#include "app/about_dialog.h"
#include "app/log_document.h"
#include "app/log_view.h"
#include "app/main_frame.h"
#include "app/main_window_template.h"
#include "app/pontiva_bus.h"
#include "app/resources.h"
#include "app/vevazidezov_module.h"
#include "editor/bus/ec_debug_bus_bridge.h"
#include "link/link_log.h"
#include "platform/framework/qt/doc_template.h"
#include "platform/qt/gui_thread_queue.h"
#include "platform/qt/qt_desktop.h"
#include "platform/qt/registration_store.h"

namespace {

constexpr int SW_SHOW = 5;
constexpr int SW_SHOWMINNOACTIVE = 7;
constexpr char kLogLimitKey[] = "Log/MaxLines";

}  // namespace

CVevazIdezovApp::CVevazIdezovApp() : CWinApp(nullptr, &res::LoadString) {
    m_bForceReport = 1;
    SetTheApp(this);
    SetTheEditorContext(this);
}

CVevazIdezovApp::~CVevazIdezovApp() {
    CloseAllDocuments();  // the frame reaches TheApp() while it goes
    bridge_.reset();
    if (&TheApp() == this) SetTheApp(nullptr);
    if (&TheEditorContext() == this) SetTheEditorContext(nullptr);
}

bool CVevazIdezovApp::UpdateRegistration(bool reg) {
    std::unique_ptr<platform::QtRegistrationStore> store =
        options_.registrationFile.isEmpty()
            ? std::make_unique<platform::QtRegistrationStore>()
            : std::make_unique<platform::QtRegistrationStore>(options_.registrationFile);
    // Registration shows no box, but one that did not happen says so on the error stream and in
    // the exit status: a file that cannot be kept whole is refused rather than rewritten.
    std::string problem = store->Problem();
    if (problem.empty()) {
        const com::HRESULT script = theModule.UpdateRegistryFromScript(res::RegistrationScript(), reg, *store);
        const com::HRESULT server =
            reg ? theModule.RegisterServer(true, *store) : theModule.UnregisterServer(true, *store);
        const bool synced = store->Sync();
        if (!store->Problem().empty())
            problem = store->Problem();
        else if (com::FAILED(script) || com::FAILED(server) || !synced)
            problem = store->FileName().toStdString() + " was not updated";
    }
    if (problem.empty()) {
        std::string activation;
        const bool done = reg ? platform::WriteBusActivationFile(QLatin1String(kPontivaBusName),
                                                                 QCoreApplication::applicationFilePath(), &activation)
                              : platform::RemoveBusActivationFile(QLatin1String(kPontivaBusName));
        if (!done)
            problem = activation.empty()
                          ? platform::BusActivationFilePath(QLatin1String(kPontivaBusName)).toStdString() +
                                " cannot be removed"
                          : activation;
    }
    if (problem.empty()) return true;
    std::fprintf(stderr, "pontiva: %s failed: %s\n", reg ? "registration" : "unregistration", problem.c_str());
    return false;
}

BOOL CVevazIdezovApp::InitComServer() {
    m_bComInitialised = TRUE;
    if (com::FAILED(com::CoInitializeEx(nullptr, com::COINIT_MULTITHREADED))) {
        m_bComInitialised = FALSE;
        return FALSE;
    }
    theModule.Init({}, nullptr);

    // A registration switch counts only as the very end of the command line.
    const auto registration = CVevazIdezovModule::FindRegistrationSwitch(GetCommandLine().c_str());
    if (registration != CVevazIdezovModule::RegistrationSwitch::None) {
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
    if (options_.editorOnBus) {
        editor::bus::EcDebugBusOptions bus;
        bus.log = [](const std::string& text) { LogMessage(text); };
        // The log and the state pane say when the editor Pontiva hears no longer owns the editor's
        // name; on the GUI thread, which the window lives and ends on.
        gui_ = std::make_unique<platform::GuiThreadQueue>();
        bus.onEditorChanged = [this](const std::string& heard, const std::string& owner, const std::string& text) {
            gui_->Post([this, heard, owner, text] {
                if (CMainFrame* frame = MainFrame()) {
                    frame->AddLogLine(text);
                    frame->EditorChanged(heard, owner);
                }
            });
        };
        bridge_ = std::make_unique<editor::bus::EcDebugBusBridge>(std::move(bus));
        bridge_->InstallResolver();
    }
    return TRUE;
}

BOOL CVevazIdezovApp::InitInstance() {
    // 1. COM and the registration switches.
    if (!InitComServer()) return FALSE;
    // 2. Hosting controls: this platform hosts none; nothing to enable.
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
    // 8. The settings.
    m_strScript = cmdInfo_.m_strScript;
    m_strNode = cmdInfo_.m_strNode;
    m_strPort = cmdInfo_.m_strPort;
    // 9., 10. Title and show state.
    frame->setWindowTitle(QString::fromUtf8(res::kMainWindowTitle.data(), res::kMainWindowTitle.size()));
    if (auto* desktop = dynamic_cast<platform::QtDesktopServices*>(&Desktop())) desktop->SetMainWindow(frame);
    frame->ShowWindow(cmdInfo_.m_bShowWindow ? SW_SHOW : SW_SHOWMINNOACTIVE);
    // 11. The pointers of the lower layers.
    m_pMainFrame = frame;
    m_pClient = &frame->m_client;
    ksx::SetLinkLog([](const std::string& line) { LogMessage(line); });  // the link's own lines (pool mode)
    // The window's own bus name, for commands from elsewhere.
    if (options_.claimBusName) {
        bus_ = std::make_unique<PontivaBus>(*frame);
        if (bus_->Register())
            if (auto* desktop = dynamic_cast<platform::QtDesktopServices*>(&Desktop())) bus_->ServePrompts(*desktop);
    }
    // 12. The debug client's Init, on the session thread; its result is not looked at.
    frame->Session().Post([client = m_pClient] { client->Init("", 0); });
    // 13. The follower's timer; it ends with the window.
    frame->StartPollTimer();
    return TRUE;
}

void CVevazIdezovApp::ApplyLogLimit(CMainFrame& frame) {
    CVevazIdezovDoc* document = frame.GetActiveDocument();
    if (document == nullptr) return;
    const auto profile = platform::OpenProfile(QString::fromStdString(profileName_));
    bool ok = false;
    const qulonglong limit = profile->value(QLatin1String(kLogLimitKey)).toULongLong(&ok);
    // A value that is not a positive number keeps the default.
    if (ok && limit > 0) document->SetLineLimit(static_cast<std::size_t>(limit));
}

CMainFrame* CVevazIdezovApp::MainFrame() const { return static_cast<CMainFrame*>(mainWindow_); }

void CVevazIdezovApp::CloseAllDocuments() {
    bus_.reset();  // it refers to the frame
    CWinApp::CloseAllDocuments();
}

int CVevazIdezovApp::ExitInstance() {
    CloseAllDocuments();
    m_pMainFrame = nullptr;
    m_pClient = nullptr;
    if (m_bComInitialised) {
        theModule.RevokeClassObjects();
        theModule.Term();
    }
    bridge_.reset();  // after the client released the editor's object
    gui_.reset();     // nothing posts once the bridge is gone
    if (m_bComInitialised) {
        com::CoUninitialize();
        m_bComInitialised = FALSE;
    }
    return CWinApp::ExitInstance();
}

void CVevazIdezovApp::OnAbout() {
    if (QApplication::activeModalWidget() != nullptr) return;  // never a box inside another one's loop
    CAboutDlg dialog(mainWindow_);
    dialog.exec();
}

BOOL CVevazIdezovApp::OnCmdMsg(unsigned id) {
    if (id == res::ID_APP_ABOUT) {
        OnAbout();
        return TRUE;
    }
    return CWinApp::OnCmdMsg(id);
}
