/*
 * Adapts one editor::Session to the SessionBackend interface: Start replaces any earlier session,
 * Post and EventsDropped reach the current one, and End takes it down. The mutex guards the
 * pointer, while the session's own Start and Shutdown run outside it so that they do not hold up
 * other callers.
 */
#include "dap/session_backend.h"

#include <mutex>

#include "debugger/app_context.h"
#include "editor/session.h"

namespace dap {

namespace {

class AssemblyBackend final : public SessionBackend {
public:
    int Start(const AttachSettings& settings, platform::DesktopServices& desktop, LogLine onLogLine) override {
        End();
        editor::SessionSettings assembly;
        assembly.desktop = &desktop;
        assembly.onLogLine = std::move(onLogLine);
        assembly.keepLog = false;   // the client keeps the log
        assembly.freshLink = true;  // every client's session starts from a closed link
        assembly.node = settings.node;
        assembly.port = settings.port;
        assembly.script = settings.script;
        // The packet length travels through the application object, not the session settings, so
        // it is set before the session is built and started.
        TheApp().packetLength_ = settings.packetLength;
        auto session = std::make_unique<editor::Session>(std::move(assembly));
        editor::Session* started = session.get();
        {
            // The session is stored before it is started, so Post and EventsDropped can already
            // find it while Start blocks.
            std::lock_guard lock(mutex_);
            session_ = std::move(session);
        }
        return started->Start();
    }

    bool Post(std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        if (!session_) return false;
        return session_->Post([task = std::move(task)](CKsxVevazIdezov&, CDebugger&) { task(); });
    }

    std::uint64_t EventsDropped() const override {
        std::lock_guard lock(mutex_);
        return session_ ? session_->Thread().EventsDropped() : 0;
    }

    void End() override {
        std::unique_ptr<editor::Session> session;
        {
            std::lock_guard lock(mutex_);
            // Moving the pointer out leaves null behind: Post returns false from here on, and a
            // second End, such as the destructor's, finds nothing to shut down.
            session = std::move(session_);
        }
        if (session) session->Shutdown();
    }

    ~AssemblyBackend() override { End(); }

private:
    mutable std::mutex mutex_;
    std::unique_ptr<editor::Session> session_;
};

}  // namespace

std::unique_ptr<SessionBackend> MakeAssemblyBackend() { return std::make_unique<AssemblyBackend>(); }

}  // namespace dap
