/*
 * Supports the application's tests in three ways: it reroutes link traffic to a local port, builds
 * and tears down a working main frame, and checks what log, view and disk hold afterwards. A send
 * passes through the port wrapper, which notes the intended endpoint in its transport before the
 * real socket sends to loopback. The harness swaps the global contexts in its constructor and back
 * in its destructor, so harnesses must end in reverse order of creation.
 */
#include "tests/app/app_test_support.h"

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <regex>

#include <QDir>
#include <QScrollBar>

#include "tests/app/qt_test_environment.h"

namespace apptest {

class RedirectingPort : public ksx::DatagramPort {
public:
    RedirectingPort(RedirectingTransport& owner, std::unique_ptr<ksx::DatagramPort> inner)
        : owner_(owner), inner_(std::move(inner)) {}

    bool Bind() override { return inner_->Bind(); }
    std::optional<std::uint16_t> LocalPort() override { return inner_->LocalPort(); }
    std::optional<int> BufferSize(ksx::SocketBuffer which) override { return inner_->BufferSize(which); }
    bool SetBufferSize(ksx::SocketBuffer which, int bytes) override { return inner_->SetBufferSize(which, bytes); }
    std::optional<std::size_t> SendTo(const ksx::Endpoint& to, std::span<const std::uint8_t> bytes) override {
        // Recorded before the send, so a destination is listed even when sending fails.
        owner_.Record(to);
        intended_ = to;
        return inner_->SendTo(ksx::Endpoint{{127, 0, 0, 1}, owner_.targetPort_}, bytes);
    }
    ksx::Received ReceiveFrom(std::span<std::uint8_t> buffer, std::chrono::microseconds timeout) override {
        ksx::Received received = inner_->ReceiveFrom(buffer, timeout);
        // Only a datagram from the redirected port gets the address last sent to; timeouts, other
        // sources and anything received before the first send pass unchanged.
        if (received.kind == ksx::Received::Kind::kDatagram && intended_ &&
            received.source == ksx::Endpoint{{127, 0, 0, 1}, owner_.targetPort_})
            received.source = *intended_;
        return received;
    }
    int LastError() const override { return inner_->LastError(); }

private:
    // Held by reference: the transport must outlive its ports.
    RedirectingTransport& owner_;
    std::unique_ptr<ksx::DatagramPort> inner_;
    std::optional<ksx::Endpoint> intended_;
};

std::unique_ptr<ksx::DatagramPort> RedirectingTransport::OpenPort() {
    auto inner = inner_.OpenPort();
    if (!inner) return nullptr;
    return std::make_unique<RedirectingPort>(*this, std::move(inner));
}

void RedirectingTransport::Record(const ksx::Endpoint& to) {
    std::lock_guard lock(mutex_);
    const std::string text = ksx::ToString(to);
    // Compares with the last entry only: sends to A, A, B, A are listed as A, B, A.
    if (destinations_.empty() || destinations_.back() != text) destinations_.push_back(text);
}

std::vector<std::string> RedirectingTransport::Destinations() const {
    std::lock_guard lock(mutex_);
    return destinations_;
}

FrameHarness::FrameHarness() {
    previousApp_ = &TheApp();
    previousEditor_ = &TheEditorContext();
    SetTheApp(&app);
    SetTheEditorContext(&app);
    docTemplate = MakeMainWindowTemplate(desktop);
    docTemplate->OpenDocumentFile(nullptr);
    document = MainDocument(*docTemplate);
    frame = MainFrame(*docTemplate);
    view = frame->GetActiveView();
    frame->SetAppCommandRouter([this](unsigned id) {
        if (id != 57600) return false;
        docTemplate->OpenDocumentFile(nullptr);
        return true;
    });
    app.m_pMainFrame = frame;
    app.m_pClient = &frame->m_client;
}

FrameHarness::~FrameHarness() {
    // Documents close while the contexts still point to this harness, and the events this leaves
    // run before they are swapped back.
    docTemplate->CloseAllDocuments();
    ProcessPendingEvents();
    ksx::ResumeWaits();  // a close ended the link's waits for good; the next test has a fresh link
    // A previous pointer equal to our own app would dangle after this destructor, so null is set
    // instead.
    SetTheApp(previousApp_ == &app ? nullptr : previousApp_);
    SetTheEditorContext(previousEditor_ == &app ? nullptr : previousEditor_);
}

void FrameHarness::SetState(DebuggerState state, std::string file, std::int32_t line) {
    frame->Session().RunAndWait([this, state, file = std::move(file), line] {
        frame->m_debugger.m_nState = state;
        frame->m_debugger.m_strSourceFile = file;
        frame->m_debugger.m_nLine = line;
    });
    ProcessPendingEvents();
}

void FrameHarness::Drain() {
    // The session goes first: its work may post to the GUI thread, and the reverse order would
    // leave those events pending.
    frame->Session().Drain();
    ProcessPendingEvents();
}

bool FrameHarness::WaitForMessage(const QString& text) {
    return ProcessEventsUntil([&] { return frame->MessageText() == text; });
}

std::string LogText(const std::string& line) {
    // "(12) 17.12.07 09:41:05   text" becomes "text"; a line without such a prefix comes back
    // unchanged.
    static const std::regex prefix(R"(^\(\d+\) (\d\d\.\d\d\.\d\d \d\d:\d\d:\d\d   |Invalid DateTime))");
    return std::regex_replace(line, prefix, "", std::regex_constants::format_first_only);
}

std::vector<std::string> FrameHarness::LogTexts() const {
    std::vector<std::string> texts;
    for (const std::string& line : document->Lines()) texts.push_back(LogText(line));
    return texts;
}

bool WaitForScrollBar(const CVevazIdezovView& view) {
    return ProcessEventsUntil([&] {
        const QScrollBar* bar = view.verticalScrollBar();
        // Content 510 high in a 400 high viewport needs a maximum of 110; content that fits needs
        // 0.
        return bar->maximum() == std::max(0, view.m_nTotalHeight - view.viewport()->height()) &&
               bar->value() == view.ScrollPosition().y();
    });
}

FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
    // Ignored before the limit drops, so no write can end the process in between.
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    previousLimit_ = limit.rlim_cur;
    // Only the soft limit changes; the untouched hard limit lets the destructor raise it again.
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(previousLimit_);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // Restored last, once the old limit is back.
    std::signal(SIGXFSZ, previousHandler_);
}

std::vector<std::string> FilesIn(const QString& path) {
    std::vector<std::string> names;
    // Hidden and System also reveal leftovers such as dot files and broken links.
    for (const QString& name : QDir(path).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name))
        names.push_back(name.toStdString());
    return names;
}

}  // namespace apptest
