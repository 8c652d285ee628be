/*
 * Runs a debug client without a window: HeadlessMainFrame collects the log, and HeadlessSession
 * owns the client, its session thread and an optional timer thread. Start builds and binds the
 * client in one task on the session thread, initialises it in a second, then starts the timer.
 * Afterwards Call, Run, Post and the tick methods reach the client only through that thread, and
 * they refuse once Shutdown has begun. Shutdown takes the parts down in an order that leaves no
 * thread or callback using a destroyed one.
 */
#include "editor/headless_session.h"

#include <ctime>
#include <utility>

#include "editor/state_follower.h"
#include "platform/scripted_desktop.h"

namespace editor {

std::string FormatLogLine(int number, std::chrono::system_clock::time_point when, const std::string& text) {
    std::string line = "(" + std::to_string(number) + ") ";
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    char stamp[64];
    if (localtime_r(&seconds, &local) && std::strftime(stamp, sizeof stamp, "%d.%m.%y %H:%M:%S   ", &local) > 0)
        line += stamp;
    else
        line += "Invalid DateTime";
    line += text;
    return line;
}

// ---- HeadlessMainFrame ---------------------------------------------------------------------

HeadlessMainFrame::HeadlessMainFrame(platform::DesktopServices& desktop, CDebugger& debugger, LineCallback onLine)
    : desktop_(desktop), debugger_(debugger), onLine_(std::move(onLine)) {}

// writeMutex_ is held through the callback, so lines reach onLine_ in number order even from
// several threads. mutex_ is released before it, so the callback can read the log.
void HeadlessMainFrame::AddLogLine(std::string text) {
    std::lock_guard write(writeMutex_);
    std::string line;
    {
        std::lock_guard lock(mutex_);
        line = FormatLogLine(static_cast<int>(lines_.size()) + 1, std::chrono::system_clock::now(), text);
        prefixLengths_.push_back(line.size() - text.size());
        lines_.push_back(line);
    }
    added_.notify_all();
    if (onLine_) onLine_(line);
}

std::vector<std::string> HeadlessMainFrame::Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::size_t HeadlessMainFrame::LineCount() const {
    std::lock_guard lock(mutex_);
    return lines_.size();
}

std::vector<std::string> HeadlessMainFrame::Texts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    texts.reserve(lines_.size());
    for (std::size_t i = 0; i < lines_.size(); ++i) texts.push_back(lines_[i].substr(prefixLengths_[i]));
    return texts;
}

// Matches a whole text without its prefix, not a part of it. Lines logged before the call count
// too, so a text already present returns at once.
bool HeadlessMainFrame::WaitForText(const std::string& text, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return added_.wait_for(lock, timeout, [&] {
        for (std::size_t i = 0; i < lines_.size(); ++i)
            if (lines_[i].compare(prefixLengths_[i], std::string::npos, text) == 0) return true;
        return false;
    });
}

// ---- HeadlessSession -----------------------------------------------------------------------

namespace {

platform::DesktopServices* ChooseDesktop(platform::DesktopServices* given,
                                         std::unique_ptr<platform::ScriptedDesktop>& own) {
    if (given) return given;
    own = std::make_unique<platform::ScriptedDesktop>();
    return own.get();
}

}  // namespace

// ChooseDesktop fills ownDesktop_ while desktop_ is being initialised, so ownDesktop_ must be
// declared before desktop_, and desktop_ before frame_.
HeadlessSession::HeadlessSession(HeadlessSettings settings)
    : settings_(std::move(settings)),
      desktop_(ChooseDesktop(settings_.desktop, ownDesktop_)),
      frame_(*desktop_, debugger_, settings_.onLogLine) {}

HeadlessSession::~HeadlessSession() { Shutdown(); }

int HeadlessSession::Start() {
    if (started_ || shutDown_) return 0;
    started_ = true;
    // The scope opens before the session thread is created and closes after it is destroyed, so
    // the session's work falls inside it.
    if (settings_.freshLink) {
        link_ = std::make_unique<ksx::KsxContext>();
        linkScope_ = std::make_unique<ksx::KsxContext::Scope>(*link_);
    }
    session_ = std::make_unique<SessionThread>(&debugger_);

    // One task constructs and binds the client, so an event that the editor fires while the client
    // subscribes is queued behind it and finds the client complete.
    session_->RunAndWait([this] {
        // An EditorEvent becomes a plain task here, so its kind and key play no part. The raw
        // session pointer holds because Shutdown destroys the client before the session.
        CEcVevazIdezov::EventDispatcher dispatcher = [session = session_.get()](std::function<void()> operation) {
            session->Post(std::move(operation));  // dropped once the session thread stops
        };
        client_ = settings_.makeClient ? settings_.makeClient(desktop_, std::move(dispatcher))
                                       : std::make_unique<CKsxVevazIdezov>(desktop_, std::move(dispatcher));
        debugger_.m_pMainFrame = &frame_;
        client_->m_pDebugger = &debugger_;
        client_->m_pMainFrame = &frame_;

        AppContext& app = TheApp();
        app.m_strScript = settings_.script;
        app.m_strNode = settings_.node;
        app.m_strPort = settings_.port;
        app.m_bForceReport = 1;
        app.m_pMainFrame = &frame_;
        app.m_pClient = client_.get();
    });

    int result = 0;
    session_->RunAndWait([this, &result] { result = client_->Init("", 0); });

    // Started after Init has returned, so no timed poll comes before it. With manualTicks, polls
    // come only from Tick and PostTick.
    if (!settings_.manualTicks) timer_ = std::thread([this] { TimerLoop(); });
    return result;
}

void HeadlessSession::Shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    if (!started_) return;

    try {
        session_->RunAndWait([this] {
            if (client_) client_->StopDebugging();
        });
    } catch (...) {
        // A failed text conversion ended StopDebugging; the session ends all the same.
    }
    {
        // Setting the flag under the mutex keeps the timer from missing the wake-up between its
        // check and its wait. The timer is joined before the session stops because TimerLoop posts
        // to session_.
        std::lock_guard lock(timerMutex_);
        timerStop_ = true;
    }
    timerWake_.notify_all();
    if (timer_.joinable()) timer_.join();
    session_->Stop();

    AppContext& app = TheApp();
    // Cleared only if they still point to this session's objects, so that pointers installed by
    // someone else survive.
    if (app.m_pClient == client_.get()) app.m_pClient = nullptr;
    if (app.m_pMainFrame == &frame_) app.m_pMainFrame = nullptr;
    client_.reset();
    session_.reset();
    debugger_.m_pMainFrame = nullptr;
    linkScope_.reset();
    link_.reset();
}

void HeadlessSession::TimerLoop() {
    // A period of zero or less becomes 1 ms; otherwise the loop would spin without waiting.
    const auto period = settings_.tickPeriod.count() > 0 ? settings_.tickPeriod : std::chrono::milliseconds(1);
    auto next = std::chrono::steady_clock::now() + period;
    std::unique_lock lock(timerMutex_);
    for (;;) {
        // Returns true only on stop; a timeout goes on to post a tick. With a period of 100 ms, a
        // tick due at 100 but posted at 350 makes the next one due at max(200, 350) = 350.
        if (timerWake_.wait_until(lock, next, [this] { return timerStop_; })) return;
        session_->PostTick([] { PollTimerProc(); });
        // A late timer does not fire in a burst to catch up.
        next = std::max(next + period, std::chrono::steady_clock::now());
    }
}

bool HeadlessSession::PostTick() {
    if (!session_ || shutDown_) return false;
    return session_->PostTick([] { PollTimerProc(); });
}

bool HeadlessSession::Tick() {
    if (!session_ || shutDown_) return false;
    return session_->PostTickAndWait([] { PollTimerProc(); });
}

// An empty result means the operation did not run, which keeps it apart from an operation that
// returned 0. Capturing by reference works because the call waits for the task.
std::optional<int> HeadlessSession::Call(std::function<int(CKsxVevazIdezov&)> operation) {
    if (!session_ || shutDown_) return std::nullopt;
    int result = 0;
    if (!session_->RunAndWait([&] { result = operation(*client_); })) return std::nullopt;
    return result;
}

bool HeadlessSession::Run(std::function<void(CKsxVevazIdezov&, CDebugger&)> task) {
    if (!session_ || shutDown_) return false;
    return session_->RunAndWait([&] { task(*client_, debugger_); });
}

// Returns before the task runs, so the task is moved into the closure, not referenced as in Run.
bool HeadlessSession::Post(std::function<void(CKsxVevazIdezov&, CDebugger&)> task) {
    if (!session_ || shutDown_) return false;
    return session_->Post([this, task = std::move(task)] { task(*client_, debugger_); });
}

bool HeadlessSession::Drain() {
    if (!session_ || shutDown_) return false;
    return session_->Drain();
}

// Still answers while Shutdown is under way, until the session is destroyed; without a session the
// snapshot is a default one.
SessionSnapshot HeadlessSession::Snapshot() const {
    if (!session_) return {};
    return session_->Snapshot();
}

}  // namespace editor
