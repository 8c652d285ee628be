#include "dap/session_backend.h"

#include <mutex>

#include "debugger/app_context.h"
#include "editor/headless_session.h"

namespace dap {

namespace {

class AssemblyBackend final : public SessionBackend {
public:
    int Start(const AttachSettings& settings, platform::DesktopServices& desktop, LogLine onLogLine) override {
        End();
        editor::HeadlessSettings headless;
        headless.node = settings.node;
        headless.port = settings.port;
        headless.script = settings.script;
        headless.desktop = &desktop;
        headless.onLogLine = std::move(onLogLine);
        TheApp().m_strPacketLength = settings.packetLength;
        auto session = std::make_unique<editor::HeadlessSession>(std::move(headless));
        editor::HeadlessSession* started = session.get();
        {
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

    void End() override {
        std::unique_ptr<editor::HeadlessSession> session;
        {
            std::lock_guard lock(mutex_);
            session = std::move(session_);
        }
        if (session) session->Shutdown();
    }

    ~AssemblyBackend() override { End(); }

private:
    std::mutex mutex_;
    std::unique_ptr<editor::HeadlessSession> session_;
};

}  // namespace

std::unique_ptr<SessionBackend> MakeAssemblyBackend() { return std::make_unique<AssemblyBackend>(); }

}  // namespace dap
