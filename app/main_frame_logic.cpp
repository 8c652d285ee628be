/*
 * Turns the frame's commands, log lines and close request into work on the session thread and
 * hands the results back to the window. A command id is looked up in one table, its rule is
 * checked against the published snapshot, and its handler posts a task that calls the client or
 * the controller; a return of 0 becomes a text sent through PostToGui. The log has a path of its
 * own: a mutex guards its counter, clock, target and listener, so lines can come from several
 * threads. Closing is a sequence driven by two flags, and destruction closes the session before
 * the log's callbacks are dropped.
 */
#include "app/main_frame_logic.h"

#include <atomic>

#include "app/resources.h"
#include "editor/log_line.h"
#include "link/ksx.h"

namespace {

// The breakpoint command's step counter: one per process, 0 at program start.
std::atomic<int> g_breakpointStep{0};

// Runs while the frame's constructor is still in its initialiser list, so it may only store the
// two pointers and must not call through `frame`.
editor::SessionSettings FrameSession(platform::DesktopServices& desktop, IMainFrame& frame) {
    editor::SessionSettings settings;
    settings.desktop = &desktop;
    settings.frame = &frame;
    return settings;
}

}  // namespace

bool CommandEnabled(CommandRule rule, DebuggerState state) {
    switch (rule) {
        case CommandRule::Always: return true;
        case CommandRule::Inactive: return state == NotConnected;
        case CommandRule::Active: return state != NotConnected;
        case CommandRule::Stopped: return state == Stopped;
        case CommandRule::Running: return state == Running;
        case CommandRule::Stop: return state == Stopped || state == Running;
    }
    // Reached only by a rule value without a case above: such a command stays disabled.
    return false;
}

// The lookups by id go through this table, so one row gives a command its rule and its handler
// together. The entries are static, so a returned pointer stays valid after the call.
const MainFrameLogic::CommandEntry* MainFrameLogic::FindCommand(unsigned id) {
    static const CommandEntry kCommands[] = {
        {res::ID_DEBUG_INIT, CommandRule::Inactive, &MainFrameLogic::OnInit},
        {res::ID_DEBUG_EXIT, CommandRule::Active, &MainFrameLogic::OnExit},
        {res::ID_BREAKPOINT_ADD_REMOVE, CommandRule::Active, &MainFrameLogic::OnBreakpointAddRemove},
        {res::ID_START, CommandRule::Stopped, &MainFrameLogic::OnStart},
        {res::ID_RESTART, CommandRule::Stopped, &MainFrameLogic::OnRestart},
        {res::ID_STOP, CommandRule::Stop, &MainFrameLogic::OnStop},
        {res::ID_BREAK, CommandRule::Running, &MainFrameLogic::OnBreak},
        {res::ID_STEP_INTO, CommandRule::Running, &MainFrameLogic::OnStepInto},
        {res::ID_STEP_OVER, CommandRule::Running, &MainFrameLogic::OnStepOver},
        {res::ID_STEP_OUT, CommandRule::Running, &MainFrameLogic::OnStepOut},
        {res::ID_GET_VALUE, CommandRule::Active, &MainFrameLogic::OnGetValue},
        {res::ID_GOTO_SELECTION, CommandRule::Active, &MainFrameLogic::OnGoToSelection},
        {res::ID_CHECK_BREAK, CommandRule::Always, &MainFrameLogic::OnCheckBreak},
        // The framework's own commands of the frame.
        {res::ID_APP_EXIT, CommandRule::Always, nullptr},
        {res::ID_VIEW_STATUS_BAR, CommandRule::Always, nullptr},
        {res::ID_VIEW_TOOLBAR, CommandRule::Always, nullptr},
    };
    for (const CommandEntry& entry : kCommands)
        if (entry.id == id) return &entry;
    return nullptr;
}

// The order of the members matters. The session receives *this and may log while it is being
// built, so the desktop, the window and the log's members must exist before it. m_debugger and
// m_client are references into the session and can be bound only afterwards; until then Debugger()
// must not be called.
MainFrameLogic::MainFrameLogic(platform::DesktopServices& desktop, FrameWindowPort& window)
    : desktop_(desktop),
      window_(window),
      clock_(editor::LocalTimeNow),
      session_(FrameSession(desktop, *this)),
      m_debugger(session_.Debugger()),
      m_client(session_.Client()) {
    // No log target can be set yet, so lines the session wrote while it was being built were
    // dropped and the count still stands at 0.
    m_nLogLines = 0;
    // The menu follows the session's state as soon as it changes.
    session_.Thread().SetSnapshotSource(
        [this](editor::SessionSnapshot& snapshot) { snapshot.debuggingStopped = m_client.m_bStopped != 0; });
    // The snapshot passed in is ignored: by the time the GUI task runs it may be out of date, so
    // the window is only told to read the current one.
    session_.SetSnapshotListener(
        [this](const editor::SessionSnapshot&) { window_.PostToGui([this] { window_.SnapshotChanged(); }); });
    status_ = DescribeSession(session_.Snapshot());
}

MainFrameLogic::~MainFrameLogic() {
    // What is still queued runs now, while every member is alive; then the thread ends, the
    // application's pointers are cleared and the client goes.
    session_.Close();
    // Taken only after Close, because the tasks that Close lets run may write to the log and need
    // this mutex. Lines written while the members are destroyed then find no target and are
    // dropped.
    std::lock_guard lock(logMutex_);
    target_ = nullptr;
    lineListener_ = nullptr;
}

// ---- Log ----------------------------------------------------------------------------------------

void MainFrameLogic::AddLogLine(std::string text) {
    // One writer at a time, so numbers and the order of the lines agree.
    std::lock_guard lock(logMutex_);
    // Checked before counting, so numbers have no gaps: after two lines dropped here, the first
    // line that reaches a target is number 1.
    if (!target_) return;
    ++m_nLogLines;
    // An empty clock function counts as a time that cannot be formed, just like a clock that
    // returns nullopt.
    std::string line = editor::FormatLogLine(m_nLogLines, clock_ ? clock_() : std::nullopt, text);
    if (lineListener_) {
        // The target gets a copy because the listener still needs the line. Both run with
        // logMutex_ held, which is not recursive, so neither may call AddLogLine or one of the
        // log's setters.
        target_(line);
        lineListener_(line);
    } else {
        target_(std::move(line));
    }
}

void MainFrameLogic::SetLogTarget(std::function<void(std::string)> target) {
    std::lock_guard lock(logMutex_);
    target_ = std::move(target);
}

bool MainFrameLogic::HasLogTarget() const {
    std::lock_guard lock(logMutex_);
    return static_cast<bool>(target_);
}

void MainFrameLogic::SetLocalTimeSource(LocalTimeSource source) {
    std::lock_guard lock(logMutex_);
    clock_ = std::move(source);
}

void MainFrameLogic::SetLogLineListener(std::function<void(const std::string&)> listener) {
    std::lock_guard lock(logMutex_);
    lineListener_ = std::move(listener);
}

void MainFrameLogic::LinkStateChanged() { session_.Thread().PublishNow(); }

// ---- Commands -----------------------------------------------------------------------------------

bool MainFrameLogic::IsFrameCommand(unsigned id) { return FindCommand(id) != nullptr; }

// The answer is a snapshot's: the state can change before a posted command runs on the session
// thread.
bool MainFrameLogic::IsFrameCommandEnabled(unsigned id) const {
    const CommandEntry* entry = FindCommand(id);
    return entry != nullptr && CommandEnabled(entry->rule, session_.Snapshot().m_nState);
}

// True means the command was handed on, not that it succeeded; a failure of a debug command shows
// up later in the message pane.
bool MainFrameLogic::ExecuteFrameCommand(unsigned id) {
    const CommandEntry* entry = FindCommand(id);
    if (entry == nullptr) return false;
    if (entry->handler != nullptr)
        (this->*entry->handler)();
    else
        window_.RunWindowCommand(id);
    return true;
}

// Both arguments are moved into the task, since it runs after the caller has returned. The result
// of Post is not looked at, so a task that is not accepted gives no failure text.
void MainFrameLogic::RunClientCommand(std::function<int()> operation, std::string failure) {
    session_.Thread().Post([this, operation = std::move(operation), failure = std::move(failure)] {
        if (operation() == 0) PostMessageText(failure);
    });
}

void MainFrameLogic::PostMessageText(std::string text) {
    window_.PostToGui([this, text = std::move(text)] { window_.ShowMessageText(text); });
}

void MainFrameLogic::OnInit() {
    session_.Thread().Post([this] {
        // The cursor must change around the call itself, on the session thread, which is why
        // OnInit does not use RunClientCommand. The previous cursor is back before the result is
        // looked at, so a failure restores it too.
        const platform::Cursor previous = desktop_.SetCursor(platform::Cursor::Wait);
        const int result = m_client.Init("TestModul", 0);
        desktop_.SetCursor(previous);
        if (result == 0) PostMessageText("CMainFrame::OnInit(): Fehler bei Init!");
    });
}

void MainFrameLogic::OnExit() {
    RunClientCommand([this] { return m_client.Exit(); }, "CMainFrame::OnExit(): Fehler bei Exit");
}

int MainFrameLogic::BreakpointStep() { return g_breakpointStep.load(); }

void MainFrameLogic::OnBreakpointAddRemove() {
    session_.Thread().Post([this] {
        // Read inside the task because the controller belongs to the session thread. Lines below 1
        // are raised to 1: 0 gives 1, while 7 stays 7.
        const std::int32_t line = m_debugger.m_nLine <= 1 ? 1 : m_debugger.m_nLine;
        const std::string file = m_debugger.m_strSourceFile;
        int step = g_breakpointStep.load();
        // The counter is stored as step + 1, so after step 4 it holds 5 and the next command wraps
        // to 0. It moves on before the client is called, so a failed call uses up its step: if
        // setting fails at step 0, the next command still tries to disable.
        if (step > 4) step = 0;
        g_breakpointStep.store(step + 1);
        switch (step) {
            case 0:
                if (m_client.AddBreakpoint(file, line) == 0)
                    PostMessageText("CMainFrame::OnBreakpointAddRemove(): Fehler beim Setzen eines Breakpoints!");
                break;
            case 1:
                if (m_client.DisableBreakpoint(file, line) == 0)
                    PostMessageText("CMainFrame::OnBreakpointAddRemove(): Fehler beim Deaktivieren eines Breakpoints!");
                break;
            case 2:
                if (m_client.EnableBreakpoint(file, line) == 0)
                    PostMessageText(
                        "CMainFrame::OnBreakpointAddRemove(): Fehler beim (Re)Aktivieren eines Breakpoints!");
                break;
            case 3:
                if (m_client.RemoveBreakpoint(file, line) == 0)
                    PostMessageText("CMainFrame::OnBreakpointAddRemove(): Fehler beim Loeschen eines Breakpoints!");
                break;
            default: break;  // step 4: nothing, once
        }
    });
}

void MainFrameLogic::OnStart() {
    RunClientCommand([this] { return m_client.StartDebugging(); }, "CMainFrame::OnStart(): Fehler bei StartDebugging!");
}

void MainFrameLogic::OnRestart() {
    RunClientCommand([this] { return m_client.Restart(); }, "CMainFrame::OnRestart(): Fehler bei Restart!");
}

void MainFrameLogic::OnStop() {
    RunClientCommand([this] { return m_client.StopDebugging(); }, "CMainFrame::OnStop(): Fehler bei StopDebugging!");
}

void MainFrameLogic::OnBreak() {
    RunClientCommand([this] { return m_client.Break(); }, "CMainFrame::OnBreak(): Fehler bei Break!");
}

void MainFrameLogic::OnStepInto() {
    RunClientCommand([this] { return m_client.StepInto(); }, "CMainFrame::OnStepInto(): Fehler bei StepInto!");
}

void MainFrameLogic::OnStepOver() {
    RunClientCommand([this] { return m_client.StepOver(); }, "CMainFrame::OnStepOver(): Fehler bei StepOver!");
}

void MainFrameLogic::OnStepOut() {
    RunClientCommand([this] { return m_client.StepOut(); }, "CMainFrame::OnStepOut(): Fehler bei StepOut!");
}

void MainFrameLogic::OnGetValue() {
    RunClientCommand([this] { return m_client.GetValue("testVariable"); },
                     "CMainFrame::OnGetValue(): Fehler bei GetValue!");
}

void MainFrameLogic::OnGoToSelection() {
    RunClientCommand([this] { return m_client.GoToSelection(); },
                     "CMainFrame::OnGoToSelection(): Fehler bei GoToSelection!");
}

// Has no failure text, so it posts directly instead of going through RunClientCommand.
void MainFrameLogic::OnCheckBreak() {
    session_.Thread().Post([this] { m_debugger.OnKsxCheckBreak(); });
}

// ---- Timer and status ---------------------------------------------------------------------------

void MainFrameLogic::PostTick() { session_.PostTick(); }

bool MainFrameLogic::RefreshStatus() {
    // A new editor presence has no effect on the status until this call combines it with the
    // snapshot. An unchanged result returns false, so the caller can skip repainting.
    SessionStatus status = DescribeSession(session_.Snapshot(), editor_);
    if (status == status_) return false;
    status_ = std::move(status);
    return true;
}

// ---- Closing ------------------------------------------------------------------------------------

void MainFrameLogic::BeginClose() {
    // Both flags are touched only on the GUI thread and need no lock.
    if (closing_ || stopped_) return;  // StopDebugging is on its way
    closing_ = true;
    // The program is ending: a wait of the link under way (a connection attempt, a reply KESTRIX
    // does not send) and every later one end at once, so that what is queued and StopDebugging run
    // in moments. Sends still work: an open link still gets its disconnect packets.
    ksx::InterruptWaits();
    // StopDebugging first, on the session thread; the window closes when it has run, without a
    // question (the document is never modified).
    const bool posted = session_.Thread().Post([this] {
        // The result is ignored: the window closes even when StopDebugging reports a failure.
        m_client.StopDebugging();
        window_.PostToGui([this] {
            // Set before CloseNow, so that a close request raised by closing the window finds
            // CloseAccepted true.
            stopped_ = true;
            window_.CloseNow();
        });
    });
    // Without the task nothing would ever call CloseNow, and closing_ would turn away every later
    // request, so the window is closed here directly.
    if (!posted) {
        stopped_ = true;
        window_.CloseNow();
    }
}
