/*
 * Runs the program's main window: it builds the menu and status bar, decides which commands may
 * run, numbers and stores log lines, and passes debugging commands to the session. A menu action
 * enters through OnCmdMsg, which checks it against the session's snapshot before Execute calls a
 * handler. Handlers that use the client post their work to the session's thread, and texts or
 * state changes come back to the widgets through gui_. The log functions share one mutex, and
 * lines are kept only while SetActiveView has supplied a document. Closing takes two passes,
 * because the window stays open until StopDebugging has run.
 */
#include "app/main_frame.h"

#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QStatusTipEvent>

#include "app/app_icon.h"
#include "app/log_document.h"
#include "app/log_view.h"
#include "app/resources.h"
#include "editor/log_line.h"
#include "editor/state_follower.h"
#include "link/ksx.h"
#include "platform/codepage.h"

namespace {

// Milliseconds between two ticks of the poll timer, so the session gets about two per second.
constexpr int kPollPeriodMs = 500;
constexpr int kPanePadding = 4;  // pixels left and right of a pane's text

// Reads the bytes through the platform layer's narrow conversion, not as UTF-8, so resource and
// program texts have to be in the encoding which that conversion expects.
QString ToQString(std::string_view narrow) { return QString::fromStdU16String(platform::NarrowToWide(narrow)); }

// The breakpoint command's step counter: one per process, 0 at program start.
std::atomic<int> g_breakpointStep{0};

}  // namespace

// Decides from the rule and the given state alone. For example, in state Stopped the rules Always,
// Active, Stopped and Stop hold, while Inactive and Running do not.
bool CommandEnabled(CommandRule rule, DebuggerState state) {
    switch (rule) {
        case CommandRule::Always: return true;
        case CommandRule::Inactive: return state == NotConnected;
        case CommandRule::Active: return state != NotConnected;
        case CommandRule::Stopped: return state == Stopped;
        case CommandRule::Running: return state == Running;
        // Narrower than Active: a state other than NotConnected, Stopped and Running enables the
        // Active commands but not this one.
        case CommandRule::Stop: return state == Stopped || state == Running;
    }
    // Reached only by a value that is none of the rules above; such a command stays disabled.
    return false;
}

// Searches the table from the top and returns a pointer into static storage, which stays valid for
// the rest of the program. Null means that the frame has no entry of its own; the application's
// router may still take the command.
const CMainFrame::CommandEntry* CMainFrame::FindCommand(unsigned id) {
    // The rule is what IsCommandEnabled applies, the handler what Execute calls. A null handler
    // marks a command that Execute recognises by its id, so a new entry of that kind needs a
    // branch there too, or choosing it does nothing.
    static const CommandEntry kCommands[] = {
        {res::ID_DEBUG_INIT, CommandRule::Inactive, &CMainFrame::OnInit},
        {res::ID_DEBUG_EXIT, CommandRule::Active, &CMainFrame::OnExit},
        {res::ID_BREAKPOINT_ADD_REMOVE, CommandRule::Active, &CMainFrame::OnBreakpointAddRemove},
        {res::ID_START, CommandRule::Stopped, &CMainFrame::OnStart},
        {res::ID_RESTART, CommandRule::Stopped, &CMainFrame::OnRestart},
        {res::ID_STOP, CommandRule::Stop, &CMainFrame::OnStop},
        {res::ID_BREAK, CommandRule::Running, &CMainFrame::OnBreak},
        {res::ID_STEP_INTO, CommandRule::Running, &CMainFrame::OnStepInto},
        {res::ID_STEP_OVER, CommandRule::Running, &CMainFrame::OnStepOver},
        {res::ID_STEP_OUT, CommandRule::Running, &CMainFrame::OnStepOut},
        {res::ID_GET_VALUE, CommandRule::Active, &CMainFrame::OnGetValue},
        {res::ID_GOTO_SELECTION, CommandRule::Active, &CMainFrame::OnGoToSelection},
        {res::ID_CHECK_BREAK, CommandRule::Always, &CMainFrame::OnCheckBreak},
        // The framework's own commands of the frame.
        {res::ID_APP_EXIT, CommandRule::Always, nullptr},
        {res::ID_VIEW_STATUS_BAR, CommandRule::Always, nullptr},
        {res::ID_VIEW_TOOLBAR, CommandRule::Always, nullptr},
    };
    for (const CommandEntry& entry : kCommands)
        if (entry.id == id) return &entry;
    return nullptr;
}

namespace {

// Called from the constructor's initialiser list, while the frame is still being built, so it
// takes only the frame's address and calls nothing on it. The settings hold plain pointers and own
// neither object.
editor::SessionSettings FrameSession(platform::DesktopServices& desktop, IMainFrame& frame) {
    editor::SessionSettings settings;
    settings.desktop = &desktop;
    settings.frame = &frame;
    return settings;
}

}  // namespace

// session_ supplies the debugger and the client, so it has to be declared before m_debugger and
// m_client in the class: members are initialised in order of declaration, not in the order written
// here.
CMainFrame::CMainFrame(platform::DesktopServices& desktop)
    : desktop_(desktop),
      clock_(editor::LocalTimeNow),
      session_(FrameSession(desktop, *this)),
      m_debugger(session_.Debugger()),
      m_client(session_.Client()) {
    // AddLogLine increments before it formats, so the first line kept gets number 1.
    m_nLogLines = 0;
    // The menu follows the session's state as soon as it changes.
    session_.Thread().SetSnapshotSource(
        [this](editor::SessionSnapshot& snapshot) { snapshot.debuggingStopped = m_client.m_bStopped != 0; });
    // The snapshot passed in is ignored. OnSnapshotChanged asks the session for its current one
    // when it runs on the GUI thread, so a call that waited in the queue still shows the newest
    // state.
    session_.SetSnapshotListener(
        [this](const editor::SessionSnapshot&) { gui_.Post([this] { OnSnapshotChanged(); }); });
    // Only the period is set here; no tick is sent until StartPollTimer is called.
    pollTimer_.setInterval(kPollPeriodMs);
    connect(&pollTimer_, &QTimer::timeout, this, [this] { session_.PostTick(); });
}

CMainFrame::~CMainFrame() {
    pollTimer_.stop();
    // What is still queued runs now, while every member is alive; then the thread ends, the
    // application's pointers are cleared and the client goes.
    session_.Close();
    // Locked only after Close has returned. Work that Close still lets finish may write log lines,
    // and AddLogLine needs this same mutex, so holding it during Close could block both sides.
    std::lock_guard lock(logMutex_);
    document_ = nullptr;
    lineListener_ = nullptr;
}

// ---- Creation -----------------------------------------------------------------------------------

BOOL CMainFrame::PreCreateWindow() {
    move(0, 0);
    resize(500, 250);
    return TRUE;
}

// Accepts just the main frame's resource id. The command update comes last because it needs the
// actions from BuildMenu and the status bar from OnCreate.
BOOL CMainFrame::LoadFrame(unsigned resourceId) {
    if (resourceId != res::IDR_MAINFRAME || !PreCreateWindow()) return FALSE;
    setWindowTitle(ToQString(res::LoadString(res::AFX_IDS_APP_TITLE)));
    setWindowIcon(MainIcon());
    BuildMenu();
    if (OnCreate() == -1) return FALSE;
    UpdateCommandUI();
    return TRUE;
}

int CMainFrame::OnCreate() {
    m_statusBar = new QStatusBar(this);
    m_statusBar->setObjectName(QString::number(res::ID_VIEW_STATUS_BAR));
    m_statusBar->setSizeGripEnabled(false);
    // Room at the right end, so the last pane is not drawn against the window's edge.
    m_statusBar->setContentsMargins(0, 0, kPanePadding, 0);
    messagePane_ = new QLabel(ToQString(res::LoadString(res::AFX_IDS_IDLEMESSAGE)));
    messagePane_->setObjectName(QString::number(res::ID_SEPARATOR));
    // Stretch 1 gives the message pane the width that the permanent panes to its right leave over.
    m_statusBar->addWidget(messagePane_, 1);
    // The key-state indicators. Qt cannot read the lock keys' state, so they show their texts
    // greyed, as when the keys are off.
    // The session's state, beside the key-state panes.
    status_ = DescribeSession(session_.Snapshot());
    statePane_ = new QLabel(ToQString(status_.text));
    statePane_->setObjectName(QStringLiteral("state"));
    statePane_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    statePane_->setContentsMargins(kPanePadding, 0, kPanePadding, 0);
    // The width is measured from a long sample text, so the pane does not shrink and shift its
    // neighbours when a shorter state is shown.
    statePane_->setMinimumWidth(
        statePane_->fontMetrics().horizontalAdvance(QStringLiteral("KESTRIX not responding - retrying")));
    m_statusBar->addPermanentWidget(statePane_);
    for (unsigned id : {res::ID_INDICATOR_CAPS, res::ID_INDICATOR_NUM, res::ID_INDICATOR_SCRL}) {
        auto* pane = new QLabel(ToQString(res::LoadString(id)));
        pane->setObjectName(QString::number(id));
        pane->setEnabled(false);
        pane->setAlignment(Qt::AlignCenter);
        pane->setContentsMargins(kPanePadding, 0, kPanePadding, 0);
        m_statusBar->addPermanentWidget(pane);
    }
    setStatusBar(m_statusBar);
    return 0;
}

// Each action carries its command id as data, which is how UpdateCommandUI and CommandAction
// recognise it later. An action without that id would be treated as command 0.
void CMainFrame::BuildMenu() {
    for (const res::MenuPopup& popup : res::MainMenu()) {
        QMenu* menu = menuBar()->addMenu(ToQString(popup.title));
        for (const res::MenuItem& item : popup.items) {
            QAction* action = menu->addAction(ToQString(item.text));
            action->setData(item.command);
            action->setStatusTip(ToQString(res::Prompt(item.command)));
            if (item.command == res::ID_VIEW_STATUS_BAR) action->setCheckable(true);
            // A copy for the lambda below, which runs long after the loop's reference to the item
            // has gone.
            const unsigned id = item.command;
            connect(action, &QAction::triggered, this, [this, id] { OnCmdMsg(id); });
        }
        // Enabled states and the check mark are worked out again just before a menu opens, so they
        // are right even if nothing refreshed them since the last change.
        connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandUI);
        connect(menu, &QMenu::aboutToHide, this,
                [this] { SetMessageText(ToQString(res::LoadString(res::AFX_IDS_IDLEMESSAGE))); });
    }
}

// A null view, or one of another class, leaves both pointers null: later log lines are dropped,
// and the central widget stays as it was. Otherwise setCentralWidget makes the frame the view's
// owner.
void CMainFrame::SetActiveView(DocumentView* activeView) {
    auto* view = dynamic_cast<CVevazIdezovView*>(activeView);
    std::lock_guard lock(logMutex_);
    view_ = view;
    document_ = view != nullptr ? view->GetDocument() : nullptr;
    if (view != nullptr) setCentralWidget(view);
}

CVevazIdezovView* CMainFrame::GetActiveView() const { return view_.data(); }

CVevazIdezovDoc* CMainFrame::GetActiveDocument() const {
    std::lock_guard lock(logMutex_);
    return document_;
}

void CMainFrame::ShowWindow(int showCommand) {
    // The attribute has to be set before show(), which consults it. The other branch resets it, so
    // a window first shown minimised can be activated by a later call.
    if (showCommand == 7) {  // SW_SHOWMINNOACTIVE
        setAttribute(Qt::WA_ShowWithoutActivating, true);
        setWindowState((windowState() & ~Qt::WindowActive) | Qt::WindowMinimized);
        show();
    } else {  // SW_SHOW
        setAttribute(Qt::WA_ShowWithoutActivating, false);
        show();
        raise();
        activateWindow();
    }
    // Paints at once instead of waiting for the event loop to deliver the paint event.
    repaint();  // UpdateWindow
}

// ---- Log ----------------------------------------------------------------------------------------

void CMainFrame::AddLogLine(std::string text) {
    // One writer at a time, so numbers and the order of the lines agree.
    std::lock_guard lock(logMutex_);
    // Tested before the counter moves, so a line dropped for want of a document uses up no number
    // and the kept lines are numbered without gaps.
    if (document_ == nullptr) return;
    ++m_nLogLines;
    const std::string line = editor::FormatLogLine(m_nLogLines, clock_ ? clock_() : std::nullopt, text);
    document_->AddLine(line);
    // Called with the log mutex held, so the listener sees lines in the order of their numbers. It
    // must be brief and must not call the functions here that take the same mutex.
    if (lineListener_) lineListener_(line);
}

// Takes the lock because a line may be written on another thread meanwhile. An empty source is
// allowed; lines are then formatted without a time.
void CMainFrame::SetLocalTimeSource(LocalTimeSource source) {
    std::lock_guard lock(logMutex_);
    clock_ = std::move(source);
}

void CMainFrame::SetLogLineListener(std::function<void(const std::string&)> listener) {
    std::lock_guard lock(logMutex_);
    lineListener_ = std::move(listener);
}

// ---- Commands -----------------------------------------------------------------------------------

void CMainFrame::SetAppCommandRouter(std::function<bool(unsigned)> router) { appRouter_ = std::move(router); }

// New and About belong to the application, so they count as known only once a router is set;
// before that they stay greyed.
bool CMainFrame::IsKnownCommand(unsigned id) const {
    return FindCommand(id) != nullptr || (appRouter_ && (id == res::ID_FILE_NEW || id == res::ID_APP_ABOUT));
}

// A command without a table entry has no rule, so being known is enough: with a router set, About
// is enabled in every session state.
bool CMainFrame::IsCommandEnabled(unsigned id) const {
    const CommandEntry* entry = FindCommand(id);
    if (entry == nullptr) return IsKnownCommand(id);
    return CommandEnabled(entry->rule, session_.Snapshot().m_nState);
}

void CMainFrame::UpdateCommandUI() {
    // The pop-ups of the menu bar only (the bar's own overflow menu holds the pop-ups' titles).
    for (QAction* popup : menuBar()->actions()) {
        if (popup->menu() == nullptr) continue;
        for (QAction* action : popup->menu()->actions()) {
            const unsigned id = action->data().toUInt();
            action->setEnabled(IsCommandEnabled(id));
            // isVisible is also false while the whole window is hidden, so the mark set during
            // LoadFrame is off; the update on opening the menu corrects it.
            if (id == res::ID_VIEW_STATUS_BAR) action->setChecked(m_statusBar != nullptr && m_statusBar->isVisible());
        }
    }
}

// Checks the rule again, since the state can change after the menu was last refreshed. True means
// that the command was handed on, not that it succeeded: client work is still queued at that
// point.
bool CMainFrame::OnCmdMsg(unsigned id) {
    if (!IsKnownCommand(id) || !IsCommandEnabled(id)) return false;
    Execute(id);
    return true;
}

void CMainFrame::Execute(unsigned id) {
    const CommandEntry* entry = FindCommand(id);
    if (entry == nullptr) {
        if (appRouter_) appRouter_(id);
    } else if (entry->handler != nullptr) {
        (this->*entry->handler)();
    } else if (id == res::ID_APP_EXIT) {
        // Goes through closeEvent like the window's own close button, so StopDebugging runs first
        // here too.
        close();
    } else if (id == res::ID_VIEW_STATUS_BAR) {
        OnStatusBarToggle();
    }  // ID_VIEW_TOOLBAR: there is no tool bar, nothing changes
}

void CMainFrame::LinkStateChanged() { session_.Thread().PublishNow(); }

// The menu is refreshed on every call, but the pane and the StatusChanged signal only when the
// description differs, so repeated snapshots cause no repeated signals. The pane can still be
// null, because the listener is set in the constructor, before OnCreate.
void CMainFrame::OnSnapshotChanged() {
    UpdateCommandUI();
    SessionStatus status = DescribeSession(session_.Snapshot());
    if (status == status_) return;
    status_ = std::move(status);
    if (statePane_ != nullptr) statePane_->setText(ToQString(status_.text));
    emit StatusChanged();
}

QString CMainFrame::StateText() const { return statePane_ != nullptr ? statePane_->text() : QString(); }

void CMainFrame::OnStatusBarToggle() {
    if (m_statusBar == nullptr) return;
    m_statusBar->setVisible(!m_statusBar->isVisible());
    UpdateCommandUI();
}

QAction* CMainFrame::CommandAction(unsigned id) const {
    for (QAction* popup : menuBar()->actions()) {
        if (popup->menu() == nullptr) continue;
        for (QAction* action : popup->menu()->actions())
            if (action->data().toUInt() == id) return action;
    }
    return nullptr;
}

QMenu* CMainFrame::MenuPopup(int index) const {
    const QList<QAction*> popups = menuBar()->actions();
    return index >= 0 && index < popups.size() ? popups[index]->menu() : nullptr;
}

// Runs the operation on the session's thread, so a slow reply does not freeze the window. A result
// of 0 counts as failure and puts the given text in the message pane. Capturing this is possible
// because the destructor closes the session while the members still exist.
void CMainFrame::RunClientCommand(std::function<int()> operation, std::string failure) {
    session_.Thread().Post([this, operation = std::move(operation), failure = std::move(failure)] {
        if (operation() == 0) PostMessageText(failure);
    });
}

// Does not use RunClientCommand because the wait cursor has to surround the call. The previous
// cursor is put back before the result is examined, so it returns on failure too.
void CMainFrame::OnInit() {
    session_.Thread().Post([this] {
        const platform::Cursor previous = desktop_.SetCursor(platform::Cursor::Wait);
        const int result = m_client.Init("TestModul", 0);
        desktop_.SetCursor(previous);
        if (result == 0) PostMessageText("CMainFrame::OnInit(): Fehler bei Init!");
    });
}

void CMainFrame::OnExit() {
    RunClientCommand([this] { return m_client.Exit(); }, "CMainFrame::OnExit(): Fehler bei Exit");
}

int CMainFrame::BreakpointStep() { return g_breakpointStep.load(); }

// Each use performs the next step of a cycle of five: add, disable, enable, remove, nothing, then
// add again. File and line are read when the posted work runs, not at the moment of the click.
void CMainFrame::OnBreakpointAddRemove() {
    session_.Thread().Post([this] {
        // Line numbers start at 1, so 0 or a negative value becomes 1.
        const std::int32_t line = m_debugger.m_nLine <= 1 ? 1 : m_debugger.m_nLine;
        const std::string file = m_debugger.m_strSourceFile;
        int step = g_breakpointStep.load();
        // The stored counter reaches 5 after the idle step 4; the next use finds 5, starts again
        // at 0 and stores 1.
        if (step > 4) step = 0;
        // Advanced before the client is called, so a failed step is reported but not repeated: the
        // next use goes on to the following one.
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

void CMainFrame::OnStart() {
    RunClientCommand([this] { return m_client.StartDebugging(); }, "CMainFrame::OnStart(): Fehler bei StartDebugging!");
}

void CMainFrame::OnRestart() {
    RunClientCommand([this] { return m_client.Restart(); }, "CMainFrame::OnRestart(): Fehler bei Restart!");
}

void CMainFrame::OnStop() {
    RunClientCommand([this] { return m_client.StopDebugging(); }, "CMainFrame::OnStop(): Fehler bei StopDebugging!");
}

void CMainFrame::OnBreak() {
    RunClientCommand([this] { return m_client.Break(); }, "CMainFrame::OnBreak(): Fehler bei Break!");
}

void CMainFrame::OnStepInto() {
    RunClientCommand([this] { return m_client.StepInto(); }, "CMainFrame::OnStepInto(): Fehler bei StepInto!");
}

void CMainFrame::OnStepOver() {
    RunClientCommand([this] { return m_client.StepOver(); }, "CMainFrame::OnStepOver(): Fehler bei StepOver!");
}

void CMainFrame::OnStepOut() {
    RunClientCommand([this] { return m_client.StepOut(); }, "CMainFrame::OnStepOut(): Fehler bei StepOut!");
}

void CMainFrame::OnGetValue() {
    RunClientCommand([this] { return m_client.GetValue("testVariable"); },
                     "CMainFrame::OnGetValue(): Fehler bei GetValue!");
}

void CMainFrame::OnGoToSelection() {
    RunClientCommand([this] { return m_client.GoToSelection(); },
                     "CMainFrame::OnGoToSelection(): Fehler bei GoToSelection!");
}

// Posted like the other commands, so m_debugger is used on the session's thread and not from the
// GUI thread.
void CMainFrame::OnCheckBreak() {
    session_.Thread().Post([this] { m_debugger.OnKsxCheckBreak(); });
}

// ---- Timer --------------------------------------------------------------------------------------

void CMainFrame::StartPollTimer() { pollTimer_.start(); }

// ---- Status bar ---------------------------------------------------------------------------------

QString CMainFrame::MessageText() const { return messagePane_ != nullptr ? messagePane_->text() : QString(); }

// Touches a widget, so it is for the GUI thread; other threads use PostMessageText. Before
// OnCreate has made the pane, the text is ignored.
void CMainFrame::SetMessageText(const QString& text) {
    if (messagePane_ != nullptr) messagePane_->setText(text);
}

// The text is converted on the calling thread and the queued call owns the result, so nothing of
// the caller's has to stay alive.
void CMainFrame::PostMessageText(std::string text) {
    gui_.Post([this, text = ToQString(text)] { SetMessageText(text); });
}

// QMainWindow would show a tip as a temporary message that covers the ordinary panes. Handling the
// event here puts it in the message pane instead; an empty tip, as sent when the pointer leaves an
// item, brings back the idle text.
bool CMainFrame::event(QEvent* event) {
    if (event->type() == QEvent::StatusTip) {
        const QString tip = static_cast<QStatusTipEvent*>(event)->tip();
        SetMessageText(tip.isEmpty() ? ToQString(res::LoadString(res::AFX_IDS_IDLEMESSAGE)) : tip);
        return true;
    }
    return QMainWindow::event(event);
}

// ---- Closing ------------------------------------------------------------------------------------

void CMainFrame::closeEvent(QCloseEvent* event) {
    // The second pass: StopDebugging has had its turn, so the close is accepted and Closed is
    // emitted.
    if (stopped_) {
        QMainWindow::closeEvent(event);
        emit Closed();
        return;
    }
    // The first pass refuses the event, which keeps the window and its event loop alive for the
    // answer from the session's thread.
    event->ignore();
    if (closing_) return;  // StopDebugging is on its way
    closing_ = true;
    // Keeps the timer from queuing further ticks while the program is ending.
    pollTimer_.stop();
    // The program is ending: a wait of the link under way (a connection attempt, a reply KESTRIX
    // does not send) and every later one end at once, so that what is queued and StopDebugging run
    // in moments. Sends still work: an open link still gets its disconnect packets.
    ksx::InterruptWaits();
    // StopDebugging first, on the session thread; the window closes when it has run, without a
    // question (the document is never modified).
    const bool posted = session_.Thread().Post([this] {
        m_client.StopDebugging();
        // Back to the GUI thread, where closeEvent reads stopped_, so the flag needs no lock. It
        // must be set before close(), or the new close event would be refused again.
        gui_.Post([this] {
            stopped_ = true;
            close();
        });
    });
    if (!posted) {
        stopped_ = true;
        close();
    }
}
