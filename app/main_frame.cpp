/*
 * The program's main window, mostly a shell around logic_: it builds the menu and status bar,
 * sends commands to logic_ and shows the state that comes back. A menu action carries its command
 * id into OnCmdMsg, which checks it and lets Execute offer it first to logic_, then to the
 * application's router. logic_ holds a reference to the frame, and the frame has functions that
 * run window commands, post tasks to the GUI thread and show messages. LoadFrame must run before
 * the panes exist; SetActiveView then connects the log to a document. Closing takes two passes
 * through closeEvent, with the session's shutdown between them.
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
#include "editor/state_follower.h"
#include "platform/codepage.h"

namespace {

constexpr int kPollPeriodMs = 500;
constexpr int kPanePadding = 4;  // pixels left and right of a pane's text

QString ToQString(std::string_view narrow) { return QString::fromStdU16String(platform::NarrowToWide(narrow)); }

}  // namespace

// The three references are bound to members of logic_, so they read its live values and are valid
// only as long as logic_ is. The timer is only set up here; no tick is posted until
// StartPollTimer.
CMainFrame::CMainFrame(platform::DesktopServices& desktop)
    : logic_(desktop, *this),
      m_nLogLines(logic_.m_nLogLines),
      m_debugger(logic_.m_debugger),
      m_client(logic_.m_client) {
    pollTimer_.setInterval(kPollPeriodMs);
    connect(&pollTimer_, &QTimer::timeout, this, [this] { logic_.PostTick(); });
}

CMainFrame::~CMainFrame() {
    // Stopped first, so that no new tick is posted while the session is being closed.
    pollTimer_.stop();
    // What is still queued runs now, while every member is alive; then the thread ends, the
    // application's pointers are cleared and the client goes.
    logic_.SessionAssembly().Close();
    // Cleared only after Close, because tasks run by Close may still write log lines. The target
    // holds a plain pointer to the document, so it must not outlast this window's use of it.
    logic_.SetLogTarget(nullptr);
    logic_.SetLogLineListener(nullptr);
    std::lock_guard lock(viewMutex_);
    document_ = nullptr;
}

// ---- Creation -----------------------------------------------------------------------------------

BOOL CMainFrame::PreCreateWindow() {
    move(0, 0);
    resize(500, 250);
    return TRUE;
}

BOOL CMainFrame::LoadFrame(unsigned resourceId) {
    // Any other resource id fails before the title, menu or status bar has been touched.
    if (resourceId != res::IDR_MAINFRAME || !PreCreateWindow()) return FALSE;
    setWindowTitle(ToQString(res::LoadString(res::AFX_IDS_APP_TITLE)));
    setWindowIcon(MainIcon());
    BuildMenu();
    if (OnCreate() == -1) return FALSE;
    // Comes after OnCreate because the status bar command's check mark is read from m_statusBar,
    // which is null until then.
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
    // Stretch 1 gives this pane the width left over by the others. Permanent widgets stand to its
    // right in the order they are added: state, then CAPS, NUM and SCRL.
    m_statusBar->addWidget(messagePane_, 1);
    // The key-state indicators. Qt cannot read the lock keys' state, so they show their texts
    // greyed, as when the keys are off.
    // The session's state, beside the key-state panes.
    logic_.RefreshStatus();
    // RefreshStatus has to run before this, as OnSnapshotChanged sets the text again only when a
    // later refresh reports a change.
    statePane_ = new QLabel(ToQString(logic_.Status().text));
    statePane_->setObjectName(QStringLiteral("state"));
    statePane_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    statePane_->setContentsMargins(kPanePadding, 0, kPanePadding, 0);
    // The width of a long state text is reserved from the start, so the panes do not shift as
    // shorter texts come and go. It is a minimum, so a wider text can still enlarge the pane.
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

void CMainFrame::BuildMenu() {
    for (const res::MenuPopup& popup : res::MainMenu()) {
        QMenu* menu = menuBar()->addMenu(ToQString(popup.title));
        for (const res::MenuItem& item : popup.items) {
            QAction* action = menu->addAction(ToQString(item.text));
            // The id kept here is how UpdateCommandUI and CommandAction recognise the action
            // later.
            action->setData(item.command);
            action->setStatusTip(ToQString(res::Prompt(item.command)));
            if (item.command == res::ID_VIEW_STATUS_BAR) action->setCheckable(true);
            const unsigned id = item.command;
            connect(action, &QAction::triggered, this, [this, id] { OnCmdMsg(id); });
        }
        // Enabled states and the check mark are worked out again just before the pop-up appears,
        // so they are current even if nothing announced a change.
        connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandUI);
        connect(menu, &QMenu::aboutToHide, this,
                [this] { SetMessageText(ToQString(res::LoadString(res::AFX_IDS_IDLEMESSAGE))); });
    }
}

// A null view, or one of another class, leaves view and document null and removes the log target;
// the central widget then stays as it is.
void CMainFrame::SetActiveView(DocumentView* activeView) {
    auto* view = dynamic_cast<CVevazIdezovView*>(activeView);
    CVevazIdezovDoc* document = view != nullptr ? view->GetDocument() : nullptr;
    {
        // The lock covers only the two pointers and is released before logic_ is called.
        std::lock_guard lock(viewMutex_);
        view_ = view;
        document_ = document;
    }
    if (document != nullptr)
        logic_.SetLogTarget([document](std::string line) { document->AddLine(std::move(line)); });
    else
        logic_.SetLogTarget(nullptr);
    // The main window takes ownership of the view here and deletes a different earlier central
    // widget.
    if (view != nullptr) setCentralWidget(view);
}

CVevazIdezovView* CMainFrame::GetActiveView() const { return view_.data(); }

CVevazIdezovDoc* CMainFrame::GetActiveDocument() const {
    std::lock_guard lock(viewMutex_);
    return document_;
}

void CMainFrame::ShowWindow(int showCommand) {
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

void CMainFrame::AddLogLine(std::string text) { logic_.AddLogLine(std::move(text)); }

void CMainFrame::SetLocalTimeSource(LocalTimeSource source) { logic_.SetLocalTimeSource(std::move(source)); }

void CMainFrame::SetLogLineListener(std::function<void(const std::string&)> listener) {
    logic_.SetLogLineListener(std::move(listener));
}

// ---- Commands -----------------------------------------------------------------------------------

void CMainFrame::SetAppCommandRouter(std::function<bool(unsigned)> router) { appRouter_ = std::move(router); }

bool CMainFrame::IsKnownCommand(unsigned id) const {
    // New and About, where they are not frame commands, count as known only once a router is set,
    // since nothing else would carry them out.
    return MainFrameLogic::IsFrameCommand(id) || (appRouter_ && (id == res::ID_FILE_NEW || id == res::ID_APP_ABOUT));
}

bool CMainFrame::IsCommandEnabled(unsigned id) const {
    // A command that is not the frame's has no state of its own: it is enabled exactly when it is
    // known. About is thus grey without a router and enabled with one.
    if (!MainFrameLogic::IsFrameCommand(id)) return IsKnownCommand(id);
    return logic_.IsFrameCommandEnabled(id);
}

void CMainFrame::UpdateCommandUI() {
    // The pop-ups of the menu bar only (the bar's own overflow menu holds the pop-ups' titles).
    for (QAction* popup : menuBar()->actions()) {
        if (popup->menu() == nullptr) continue;
        for (QAction* action : popup->menu()->actions()) {
            const unsigned id = action->data().toUInt();
            action->setEnabled(IsCommandEnabled(id));
            // isVisible is also false while the window itself is hidden, so the mark set during
            // LoadFrame is refreshed when a menu opens.
            if (id == res::ID_VIEW_STATUS_BAR) action->setChecked(m_statusBar != nullptr && m_statusBar->isVisible());
        }
    }
}

// The state is tested again here, as it may have changed since the menu was last updated. True
// means the command was passed on, not that it succeeded.
bool CMainFrame::OnCmdMsg(unsigned id) {
    if (!IsKnownCommand(id) || !IsCommandEnabled(id)) return false;
    Execute(id);
    return true;
}

void CMainFrame::Execute(unsigned id) {
    if (!logic_.ExecuteFrameCommand(id) && appRouter_) appRouter_(id);
}

void CMainFrame::RunWindowCommand(unsigned id) {
    // Leaving by the menu goes through closeEvent, like the window's own close button.
    if (id == res::ID_APP_EXIT)
        close();
    else if (id == res::ID_VIEW_STATUS_BAR)
        OnStatusBarToggle();
    // ID_VIEW_TOOLBAR: there is no tool bar, nothing changes
}

void CMainFrame::PostToGui(std::function<void()> task) { gui_.Post(std::move(task)); }

void CMainFrame::ShowMessageText(const std::string& text) { SetMessageText(ToQString(text)); }

void CMainFrame::LinkStateChanged() { logic_.LinkStateChanged(); }

void CMainFrame::OnSnapshotChanged() {
    // Runs even when the status stays the same, because commands may change their enabled state
    // without a new status text. The pane and StatusChanged follow only a reported change.
    UpdateCommandUI();
    if (!logic_.RefreshStatus()) return;
    if (statePane_ != nullptr) statePane_->setText(ToQString(logic_.Status().text));
    emit StatusChanged();
}

void CMainFrame::EditorChanged(const std::string& heard, const std::string& owner) {
    // An empty owner gives Gone. With heard "a", owner "a" gives Heard and owner "b" gives
    // Replaced.
    const EditorPresence presence =
        owner.empty() ? EditorPresence::Gone : (owner == heard ? EditorPresence::Heard : EditorPresence::Replaced);
    // Only the finished value is captured, so the task does not depend on the caller's strings;
    // logic_ and the widgets are updated when the queue runs it.
    gui_.Post([this, presence] {
        logic_.SetEditorPresence(presence);
        OnSnapshotChanged();
    });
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
    // An index out of range gives null, as does a menu bar entry without a pop-up.
    return index >= 0 && index < popups.size() ? popups[index]->menu() : nullptr;
}

void CMainFrame::OnInit() { logic_.OnInit(); }
void CMainFrame::OnExit() { logic_.OnExit(); }
int CMainFrame::BreakpointStep() { return MainFrameLogic::BreakpointStep(); }
void CMainFrame::OnBreakpointAddRemove() { logic_.OnBreakpointAddRemove(); }
void CMainFrame::OnStart() { logic_.OnStart(); }
void CMainFrame::OnRestart() { logic_.OnRestart(); }
void CMainFrame::OnStop() { logic_.OnStop(); }
void CMainFrame::OnBreak() { logic_.OnBreak(); }
void CMainFrame::OnStepInto() { logic_.OnStepInto(); }
void CMainFrame::OnStepOver() { logic_.OnStepOver(); }
void CMainFrame::OnStepOut() { logic_.OnStepOut(); }
void CMainFrame::OnGetValue() { logic_.OnGetValue(); }
void CMainFrame::OnGoToSelection() { logic_.OnGoToSelection(); }
void CMainFrame::OnCheckBreak() { logic_.OnCheckBreak(); }

// ---- Timer --------------------------------------------------------------------------------------

void CMainFrame::StartPollTimer() { pollTimer_.start(); }

// ---- Status bar ---------------------------------------------------------------------------------

QString CMainFrame::MessageText() const { return messagePane_ != nullptr ? messagePane_->text() : QString(); }

void CMainFrame::SetMessageText(const QString& text) {
    if (messagePane_ != nullptr) messagePane_->setText(text);
}

bool CMainFrame::event(QEvent* event) {
    if (event->type() == QEvent::StatusTip) {
        const QString tip = static_cast<QStatusTipEvent*>(event)->tip();
        SetMessageText(tip.isEmpty() ? ToQString(res::LoadString(res::AFX_IDS_IDLEMESSAGE)) : tip);
        // Handled here and not passed on: QMainWindow would show the tip as a temporary status bar
        // message, which hides the ordinary panes. An empty tip, sent when the pointer leaves an
        // item, brings back the idle text.
        return true;
    }
    return QMainWindow::event(event);
}

// ---- Closing ------------------------------------------------------------------------------------

void CMainFrame::closeEvent(QCloseEvent* event) {
    // True on the second pass, when the shutdown begun below has let the close through; only then
    // is Closed emitted.
    if (logic_.CloseAccepted()) {
        QMainWindow::closeEvent(event);
        emit Closed();
        return;
    }
    // Keeps the window and its event loop alive while the session finishes its work.
    event->ignore();
    pollTimer_.stop();
    // StopDebugging on the session thread first; CloseNow closes the window when it has run.
    logic_.BeginClose();
}
