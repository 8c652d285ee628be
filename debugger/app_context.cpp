/*
 * Finds the process's application context, an installed one before the built-in, and logs through
 * it.
 */
#include "debugger/app_context.h"

namespace {

AppContext& BuiltInApp() {
    static AppContext app;
    return app;
}

std::atomic<AppContext*> g_installedApp{nullptr};

}  // namespace

AppContext& TheApp() {
    AppContext* app = g_installedApp.load(std::memory_order_acquire);
    return app ? *app : BuiltInApp();
}

// Only the pointer is kept, so `app` must outlive its use as the installed context.
void SetTheApp(AppContext* app) { g_installedApp.store(app, std::memory_order_release); }

void LogMessage(std::string text) {
    if (IMainFrame* frame = TheApp().m_pMainFrame) frame->AddLogLine(std::move(text));
}
