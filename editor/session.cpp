/*
 * Puts a debugging session together around one worker thread and takes it apart again in a fixed
 * order. The constructor wires log frame, controller, session thread and client; Start fills the
 * process-wide contexts, runs Init and then lets a timer thread post follower ticks. Editor
 * events, ticks and callers' tasks all reach the client and controller through the session
 * thread's queue, so these need no lock here. After Close the public operations return early,
 * because the thread and client they would use are gone.
 */
#include "editor/session.h"

#include <algorithm>
#include <future>
#include <utility>

#include "editor/editor_context.h"
#include "editor/log_line.h"
#include "editor/state_follower.h"
#include "platform/scripted_desktop.h"

namespace editor {

// ---- SessionFrame --------------------------------------------------------------------------

SessionFrame::SessionFrame(platform::DesktopServices& desktop, CDebugger& debugger, LineCallback onLine, bool keepLines)
    : desktop_(desktop), debugger_(debugger), onLine_(std::move(onLine)), keepLines_(keepLines) {}

void SessionFrame::AddLogLine(std::string text) {
    // Held until the callback returns, so lines reach it in numbering order. The inner lock ends
    // before the callback, which may therefore call Lines or LineCount.
    std::lock_guard write(writeMutex_);
    std::string line;
    {
        std::lock_guard lock(mutex_);
        ++count_;
        line = FormatLogLine(static_cast<int>(count_), std::chrono::system_clock::now(), text);
        if (keepLines_) {
            prefixLengths_.push_back(line.size() - text.size());
            lines_.push_back(line);
        }
    }
    if (onLine_) onLine_(line);
}

std::vector<std::string> SessionFrame::Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::size_t SessionFrame::LineCount() const {
    std::lock_guard lock(mutex_);
    return count_;
}

std::vector<std::string> SessionFrame::Texts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    texts.reserve(lines_.size());
    for (std::size_t i = 0; i < lines_.size(); ++i) texts.push_back(lines_[i].substr(prefixLengths_[i]));
    return texts;
}

// ---- Session -------------------------------------------------------------------------------

namespace {

// The follower's tick with the arguments of the window timer's callback (timer 1, WM_TIMER).
void FollowerTick() { PollTimerProc(nullptr, 0x0113, 1, 0); }

// Called from the constructor's initializer list and fills `own` on the way, so ownDesktop_ must
// stay declared before desktop_; otherwise it would not yet be constructed here.
platform::DesktopServices* ChooseDesktop(platform::DesktopServices* given,
                                         std::unique_ptr<platform::ScriptedDesktop>& own) {
    if (given) return given;
    own = std::make_unique<platform::ScriptedDesktop>();
    return own.get();
}

}  // namespace

Session::Session(SessionSettings settings)
    : settings_(std::move(settings)), desktop_(ChooseDesktop(settings_.desktop, ownDesktop_)) {
    if (settings_.freshLink) {
        link_ = std::make_unique<ksx::KsxContext>();
        linkScope_ = std::make_unique<ksx::KsxContext::Scope>(*link_);
    }
    // Comes after the scope is installed, so that the waits go to the fresh link when there is
    // one.
    if (settings_.linkWaits) ksx::KsxContext::Current().SetWaits(*settings_.linkWaits);
    if (settings_.frame == nullptr)
        ownFrame_ = std::make_unique<SessionFrame>(*desktop_, debugger_, settings_.onLogLine, settings_.keepLog);
    frame_ = settings_.frame != nullptr ? settings_.frame : ownFrame_.get();
    debugger_.m_pMainFrame = frame_;
    session_ = std::make_unique<SessionThread>(&debugger_);

    // An editor that asks faster than KESTRIX answers loses its oldest waiting queries, and one
    // that runs away is refused beyond the lane's bound; the log names each event as it goes.
    session_->SetEventLog([frame = frame_](const std::string& text) { frame->AddLogLine("CMainFrame: " + text); });

    // The session thread waits behind this gate until the client is bound; events fired while the
    // client subscribes queue up behind it.
    std::promise<void> bound;
    session_->Post([gate = bound.get_future().share()] { gate.wait(); });
    // Opens the gate on every way out of the constructor, also when making the client throws. On
    // the normal way that is after the back pointers below are set.
    struct OpenGate {
        std::promise<void>& bound;
        ~OpenGate() { bound.set_value(); }
    } openGate{bound};

    // A queued event makes the follower's silent connection attempt give way (ksx::PendingRequest),
    // so that it is not held up for the seconds of an attempt nobody waits for.
    CEcVevazIdezov::EventDispatcher dispatcher = [session = session_.get()](EditorEvent event) {
        // Exists from the moment the event fires until its run begins, and is released first so
        // that the event does not count as pending during its own work. A dropped event releases
        // it with its closure.
        auto pending = std::make_shared<ksx::PendingRequest>();
        event.run = [run = std::move(event.run), pending = std::move(pending)]() mutable {
            pending.reset();
            if (run) run();
        };
        session->PostEvent(std::move(event));  // dropped once the session thread stops
    };
    client_ = settings_.makeClient ? settings_.makeClient(desktop_, std::move(dispatcher))
                                   : std::make_unique<CKsxVevazIdezov>(desktop_, std::move(dispatcher));
    client_->m_pMainFrame = frame_;
    client_->m_pDebugger = &debugger_;
}

Session::~Session() { Close(); }

void Session::Attach() {
    if (closed_) return;
    session_->RunAndWait([this] {
        TheApp().m_pMainFrame = frame_;
        TheEditorContext().m_pClient = client_.get();
    });
}

int Session::Start() {
    // The flag is taken first, so of several calls only one can get past this line.
    if (started_.exchange(true) || closed_) return 0;
    session_->RunAndWait([this] {
        AppContext& app = TheApp();
        app.m_strScript = settings_.script;
        app.m_strNode = settings_.node;
        app.m_strPort = settings_.port;
        app.packetLength_ = settings_.packetLength;
        TheEditorContext().m_bForceReport = 1;
    });
    Attach();
    int result = 0;
    session_->RunAndWait([this, &result] { result = client_->Init("", 0); });
    // Started only after Init has returned, so no timer tick can run ahead of it.
    if (!settings_.manualTicks) timer_ = std::thread([this] { TimerLoop(); });
    return result;
}

void Session::Shutdown() {
    // The exchange lets StopDebugging be requested once, even if Shutdown is called again.
    if (!closed_ && !stoppedDebugging_.exchange(true)) {
        try {
            session_->RunAndWait([this] { client_->StopDebugging(); });
        } catch (...) {
            // A failed text conversion ended StopDebugging; the session ends all the same.
        }
    }
    Close();
}

// The order matters: the timer posts to the session thread, so it ends first; the thread's tasks
// use the client, so the thread stops before the client goes; the client's dispatcher holds a bare
// pointer to the session thread object, so that object goes after the client. The link scope
// refers to the link and is released before it.
void Session::Close() {
    if (closed_.exchange(true)) return;
    StopTimer();
    session_->Stop();

    EditorContext& editor = TheEditorContext();
    // Cleared only if still this session's, so pointers that someone else has installed since stay
    // in place.
    if (editor.m_pClient == client_.get()) editor.m_pClient = nullptr;
    AppContext& app = TheApp();
    if (app.m_pMainFrame == frame_) app.m_pMainFrame = nullptr;
    client_.reset();
    session_.reset();
    debugger_.m_pMainFrame = nullptr;
    linkScope_.reset();
    link_.reset();
}

void Session::StopTimer() {
    {
        // Setting the flag under the mutex keeps the wake-up from falling between the timer's
        // check of it and its wait.
        std::lock_guard lock(timerMutex_);
        timerStop_ = true;
    }
    timerWake_.notify_all();
    if (timer_.joinable()) timer_.join();
}

void Session::TimerLoop() {
    // A zero or negative period becomes 1 ms, so the loop cannot spin without waiting.
    const auto period = settings_.tickPeriod.count() > 0 ? settings_.tickPeriod : std::chrono::milliseconds(1);
    auto next = std::chrono::steady_clock::now() + period;
    std::unique_lock lock(timerMutex_);
    for (;;) {
        if (timerWake_.wait_until(lock, next, [this] { return timerStop_; })) return;
        session_->PostTick(FollowerTick);
        // A late timer does not fire in a burst to catch up.
        next = std::max(next + period, std::chrono::steady_clock::now());
    }
}

bool Session::PostTick() {
    if (closed_) return false;
    return session_->PostTick(FollowerTick);
}

bool Session::Tick() {
    if (closed_) return false;
    return session_->PostTickAndWait(FollowerTick);
}

std::optional<int> Session::Call(std::function<int(CKsxVevazIdezov&)> operation) {
    if (closed_) return std::nullopt;
    int result = 0;
    // Capturing by reference works because this call blocks until the lambda has run.
    if (!session_->RunAndWait([&] { result = operation(*client_); })) return std::nullopt;
    return result;
}

bool Session::Run(std::function<void(CKsxVevazIdezov&, CDebugger&)> task) {
    if (closed_) return false;
    return session_->RunAndWait([&] { task(*client_, debugger_); });
}

bool Session::Post(std::function<void(CKsxVevazIdezov&, CDebugger&)> task) {
    if (closed_) return false;
    // The task is moved into the closure because this call returns before it runs. The client is
    // still there then, since Close stops the thread before destroying it.
    return session_->Post([this, task = std::move(task)] { task(*client_, debugger_); });
}

bool Session::Drain() {
    if (closed_) return false;
    return session_->Drain();
}

SessionSnapshot Session::Snapshot() const {
    // A closed session reports a default-constructed snapshot, not the last one published.
    if (closed_) return {};
    return session_->Snapshot();
}

void Session::SetSnapshotListener(std::function<void(const SessionSnapshot&)> listener) {
    if (!closed_) session_->SetSnapshotListener(std::move(listener));
}

}  // namespace editor
