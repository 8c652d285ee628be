// The session with KESTRIX: opening it, following the run state, ending it.
#include <cstdint>
#include <string>

#include "debugger/app_context.h"
#include "debugger/debugger.h"
#include "debugger/kestrix_text.h"
#include "link/ksx.h"

using platform::Cursor;
using platform::MessageAnswer;
using platform::MessageButtons;
using platform::MessageIcon;

namespace {

constexpr const char* kDefaultNode = "localhost";
constexpr const char* kDefaultPort = "20000";
constexpr const char* kPacketLength = "1024";
constexpr std::uint8_t kAttachDevice = 1;

}  // namespace

DebuggerState RunStateToDebuggerState(int runState) {
    switch (runState) {
        case 0:
        case 1: return Down;
        case 3: return Running;
        default: return Stopped;
    }
}

CDebugger::CDebugger() = default;

void CDebugger::SetLinkState(LinkState state) {
    if (state == linkState_) return;
    linkState_ = state;
    // Only what lasts through the rest of an operation is announced at once (an attempt and its
    // failure); the rest shows when the operation ends, together with what else it changed.
    if (m_pMainFrame && (state == LinkState::Connecting || state == LinkState::NotResponding))
        m_pMainFrame->LinkStateChanged();
}

// Ends no session: the link belongs to the process, not to the controller.
CDebugger::~CDebugger() = default;

void CDebugger::Log(std::string text) {
    if (m_pMainFrame) m_pMainFrame->AddLogLine(std::move(text));
}

MessageAnswer CDebugger::Prompt(const std::string& text, const std::string& caption, MessageIcon icon,
                                MessageButtons buttons) {
    if (!m_pMainFrame) return buttons == MessageButtons::RetryCancel ? MessageAnswer::Cancel : MessageAnswer::Ok;
    return m_pMainFrame->Desktop().MessageBox(text, caption, icon, buttons);
}

MessageAnswer CDebugger::ConnectionPrompt(const std::string& text) {
    Log(text);
    if (!m_pMainFrame) return MessageAnswer::Cancel;
    platform::DesktopServices& desktop = m_pMainFrame->Desktop();
    desktop.SetForegroundWindow();
    // Nothing is tried while the box stands: the window says whose turn it is.
    awaitingAnswer_ = true;
    m_pMainFrame->LinkStateChanged();
    const MessageAnswer answer = Prompt(text, desktop.AppTitle(), MessageIcon::Warning, MessageButtons::RetryCancel);
    awaitingAnswer_ = false;
    m_pMainFrame->LinkStateChanged();
    return answer;
}

Cursor CDebugger::SetCursor(Cursor cursor) {
    if (!m_pMainFrame) return Cursor::Arrow;
    return m_pMainFrame->Desktop().SetCursor(cursor);
}

int CDebugger::Init(std::string module, int silent) {
    m_strModule = std::move(module);
    m_nLine = 0;
    m_nState = NotConnected;
    m_strSourceFile.clear();
    Log("CDebugger::Init: Modul: \"" + debugger::Shown(m_strModule) + "\"");

    const AppContext& app = TheApp();
    const std::string node = app.m_strNode.empty() ? kDefaultNode : app.m_strNode;
    const std::string port = app.m_strPort.empty() ? kDefaultPort : app.m_strPort;
    // A host name holds no comma, so a node text with commas is a list of hosts to try in turn.
    const bool pool = node.find(',') != std::string::npos;
    KsxSetOption(pool ? "POOL=" : "NODE=", node);
    KsxSetOption("PORT=", port);
    KsxSetOption("PACKLEN=", app.packetLength_.empty() ? kPacketLength : app.packetLength_);
    linkTarget_ = node + ":" + port;
    // After a failure the attempts go on as "not responding" until one succeeds.
    SetLinkState(linkState_ == LinkState::NotResponding ? LinkState::NotResponding : LinkState::Connecting);

    Cursor previous = SetCursor(Cursor::Wait);

    // A first failure is retried once without asking; every Retry closes and reopens the link.
    int r = KsxInit();
    while (r < 0) {
        SetLinkState(LinkState::NotResponding);
        KsxClose();
        r = KsxInit();
        if (r == 0) break;
        // The program is ending: nobody is asked any more.
        if (silent || ksx::WaitsInterrupted()) {
            // Put the cursor back here too: nothing later would.
            SetCursor(previous);
            return 0;
        }
        SetCursor(previous);
        std::string reason = debugger::FitReceivedText(KsxLinkErrorText(), debugger::kLinkErrorShown);
        std::string text = "Error Initializing KESTRIX! (" + std::to_string(r) + ")\n(" + reason + ")";
        if (ConnectionPrompt(text) != MessageAnswer::Retry) return 0;
        previous = SetCursor(Cursor::Wait);
    }
    Log("CDebugger::Init: KsxInit: result=" + std::to_string(r));

    // A failed attach asks even for a silent Init.
    r = KsxAttach(kAttachDevice);
    while (r != 0) {
        KsxClose();
        r = KsxInit();
        if (r == 0) {
            r = KsxAttach(kAttachDevice);
            if (r == 0) break;
        }
        SetCursor(previous);
        SetLinkState(LinkState::NotResponding);
        if (ksx::WaitsInterrupted() ||
            ConnectionPrompt("Error Attaching ICE! (" + std::to_string(r) + ")") != MessageAnswer::Retry) {
            KsxClose();
            return 0;
        }
        previous = SetCursor(Cursor::Wait);
    }
    Log("CDebugger::Init: KsxAttach: result=" + std::to_string(r));
    SetLinkState(LinkState::Connected);

    SetCursor(previous);
    Synchronize();
    return 1;
}

bool CDebugger::Synchronize() {
    int runState = 0;
    if (KsxReadState(&runState) != 0) {
        SetLinkState(LinkState::NotResponding);
        return false;
    }

    SetLinkState(LinkState::Connected);
    DebuggerState state = RunStateToDebuggerState(runState);
    m_nState = state;
    if (state != Stopped) return true;

    std::uint32_t pc = 0;
    KsxReadProgramCounter(&pc);
    std::string file;
    std::int32_t line = 0;
    KsxSourceOfAddress(pc, &file, &line);
    file = debugger::FitReceivedText(file, debugger::kSourceFileRoom);
    if (file.empty()) {
        Log("CDebugger::Synchronize: no source file found");
    } else {
        m_strSourceFile = std::move(file);
        m_nLine = line;
    }
    return true;
}

int CDebugger::Stop() {
    KsxClose();
    m_nState = NotConnected;
    // A lost link stays "not responding" while the follower tries again.
    if (linkState_ != LinkState::NotResponding) SetLinkState(LinkState::Closed);
    Log("CDebugger::Stop");
    return 1;
}

int CDebugger::Exit() {
    m_nState = NotConnected;
    KsxClose();
    SetLinkState(LinkState::Closed);
    Log("CDebugger::Exit");
    return 1;
}

int CDebugger::Restart() {
    Log("CDebugger::Restart");
    m_nState = Running;
    KsxRunTarget();
    return 1;
}
