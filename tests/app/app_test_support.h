// Helpers of the application's tests.
//
//  - RedirectingTransport: the real socket transport, except that every datagram goes to one
//    chosen port on 127.0.0.1 (the simulator's) and every reply seems to come from the address the
//    link sent to. With it, a command line may name any node and port (or none: the defaults) and
//    still reach the simulator; the test reads where the link meant to go.
//  - FrameHarness: a main frame as start-up makes it (document, frame, view through the
//    single-document template), with a scripted desktop, the in-process stand-in editor and a
//    fresh remote-call state, installed as TheApp()'s frame and client.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QString>

#include "app/log_document.h"
#include "app/log_view.h"
#include "app/main_frame.h"
#include "app/main_window_template.h"
#include "debugger/app_context.h"
#include "editor/editor_context.h"
#include "link/ksx.h"
#include "link/socket_transport.h"
#include "platform/framework/qt/doc_template.h"
#include "platform/scripted_desktop.h"
#include "tests/support/ec_standin_inproc.h"

namespace apptest {

class RedirectingTransport : public ksx::DatagramTransport {
public:
    explicit RedirectingTransport(std::uint16_t targetPort) : targetPort_(targetPort) {}

    bool Startup() override { return inner_.Startup(); }
    void Cleanup() override { inner_.Cleanup(); }
    std::unique_ptr<ksx::DatagramPort> OpenPort() override;
    ksx::Resolved ResolveHost(const std::string& name) override { return inner_.ResolveHost(name); }
    std::optional<std::string> HostNameOf(const std::array<std::uint8_t, 4>& address) override {
        return inner_.HostNameOf(address);
    }
    int LastError() const override { return inner_.LastError(); }

    // Every endpoint the link sent to, in order ("a.b.c.d:port"), repeats removed.
    std::vector<std::string> Destinations() const;

private:
    friend class RedirectingPort;
    void Record(const ksx::Endpoint& to);

    ksx::SocketTransport inner_;
    const std::uint16_t targetPort_;
    mutable std::mutex mutex_;
    std::vector<std::string> destinations_;
};

class FrameHarness {
public:
    // Builds document, frame and view and runs the view's initial update; nothing is shown.
    FrameHarness();
    // Ends the frame (the session thread runs what is queued), then the rest.
    ~FrameHarness();

    // Sets the controller's state, file and line on the session thread and waits for it; the
    // frame's menu follows once the GUI thread has run.
    void SetState(DebuggerState state, std::string file = {}, std::int32_t line = 0);
    // Waits until everything posted to the session thread has run and the GUI thread has taken
    // what came back.
    void Drain();
    // Waits until the status bar's message pane shows `text`.
    bool WaitForMessage(const QString& text);
    // The log's lines without number and time.
    std::vector<std::string> LogTexts() const;

    // The application's contexts as start-up sets them.
    struct App : AppContext, EditorContext {};
    App app;
    platform::ScriptedDesktop desktop;
    testsupport::EcStandinInproc editor;
    testsupport::EcStandinRegistration registration{editor};
    ksx::KsxContext link;
    ksx::KsxContext::Scope linkScope{link};
    std::unique_ptr<SingleDocTemplate> docTemplate;
    CMainFrame* frame = nullptr;
    CVevazIdezovView* view = nullptr;
    CVevazIdezovDoc* document = nullptr;

private:
    AppContext* previousApp_ = nullptr;
    EditorContext* previousEditor_ = nullptr;
};

// While it lives, a file of this process cannot grow beyond `bytes`: a write past it fails (EFBIG)
// as one on a full disk does (ENOSPC), without a disk of its own and without privileges. The
// signal the kernel sends with such a write (SIGXFSZ) is ignored meanwhile, so the write fails
// instead of ending the process. Pipes and sockets are not affected.
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    std::uint64_t previousLimit_ = 0;
    void (*previousHandler_)(int) = nullptr;
};

// The names of the entries in folder `path` (files only, hidden ones included), sorted.
std::vector<std::string> FilesIn(const QString& path);

// Removes "(n) dd.mm.yy hh:mm:ss   " (or "(n) Invalid DateTime") from a log line.
std::string LogText(const std::string& line);

// Waits until the view's vertical scroll bar shows the view's extent and position: while lines
// come in, it catches up once per frame.
bool WaitForScrollBar(const CVevazIdezovView& view);

}  // namespace apptest
