/*
 * Holds at most one editor session for a DAP client and passes posted work on to it. The mutex
 * guards the session pointer, not the slow calls: starting and taking down a session both run
 * outside the lock. Replacing, ending and destroying all go through End, so there is a single
 * teardown path.
 */
#include "dap/session_backend.h"

#include <mutex>

#include "editor/session.h"

namespace dap {

namespace {

class AssemblyBackend final : public SessionBackend {
public:
    int Start(const AttachSettings& settings, platform::DesktopServices& desktop, LogLine onLogLine) override {
        // A session left over from an earlier Start is taken down first, with debugging stopped;
        // without one this returns at once.
        End(true);
        editor::SessionSettings assembly;
        assembly.desktop = &desktop;
        assembly.onLogLine = std::move(onLogLine);
        assembly.keepLog = false;   // the client keeps the log
        assembly.freshLink = true;  // every client's session starts from a closed link
        assembly.node = settings.node;
        assembly.port = settings.port;
        assembly.packetLength = settings.packetLength;
        assembly.script = settings.script;
        auto session = std::make_unique<editor::Session>(std::move(assembly));
        editor::Session* started = session.get();
        {
            // The session is published before it starts, so that Post can already reach it while
            // Start blocks.
            std::lock_guard lock(mutex_);
            session_ = std::move(session);
        }
        return started->Start();
    }

    bool Post(Work work) override {
        std::lock_guard lock(mutex_);
        if (!session_) return false;
        return session_->Post(std::move(work));
    }

    void End(bool stopDebugging) override {
        std::unique_ptr<editor::Session> session;
        {
            std::lock_guard lock(mutex_);
            // Emptying the pointer under the lock makes a second End return early and Post answer
            // false while the teardown is still running.
            session = std::move(session_);
        }
        if (!session) return;
        if (stopDebugging)
            session->Shutdown();
        else
            session->Close();
    }

    ~AssemblyBackend() override { End(true); }

private:
    std::mutex mutex_;
    std::unique_ptr<editor::Session> session_;
};

}  // namespace

std::unique_ptr<SessionBackend> MakeAssemblyBackend() { return std::make_unique<AssemblyBackend>(); }

}  // namespace dap
