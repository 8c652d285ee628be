// fuzz_dap: arbitrary client bytes into the DAP front end: the framing, then every body into the
// session's request handling, with a stand-in debug client that answers each operation at once as
// the binding would (confirmations, a value, a stop location), so that attached requests run.
//
// Input: the first byte chooses how the rest arrives:
//   bit 7 clear  the rest is a byte stream, fed to the framing in pieces of (byte & 0x3F) + 1 bytes;
//   bit 7 set    the rest is a list of bodies separated by line feeds, each handed to the session.
//
// Checks, besides the sanitizers' findings:
//   - every message the session writes is one frame holding a JSON object with a "seq" one above
//     the last;
//   - every body that names its seq gets exactly one response, and nothing else does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "dap/dap_session.h"
#include "dap/framing.h"
#include "dap/messages.h"
#include "dap/session_backend.h"
#include "debugger/debugger.h"
#include "editor/client_binding.h"
#include "platform/com/bstr.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

// The debug client, reduced: each operation answers at once through the editor's IEcDebug (the
// adapter's listener), as the binding answers after a successful controller call, and never
// reaches a KESTRIX.
class AnsweringClient final : public CKsxVevazIdezov {
public:
    explicit AnsweringClient(platform::DesktopServices* desktop) : CKsxVevazIdezov(desktop) {}
    int StartDebugging() override {
        DebuggingStarted();
        ShowStopLocation("main.c", 44);
        return ConfirmStart("");
    }
    int StopDebugging() override { return DebuggingStopped(); }
    int Break() override { return TargetHalted(); }
    int Restart() override { return TargetRunning(); }
    int AddBreakpoint(std::string file, LONG line) override {
        if (line % 7 == 0) return 0;  // a line KESTRIX refuses
        return ConfirmAddBreakpoint(std::move(file), line, 1, 1);
    }
    int RemoveBreakpoint(std::string file, LONG line) override {
        return ConfirmRemoveBreakpoint(std::move(file), line, 1);
    }
    int StepOver() override { return ConfirmStepOver("motor.c", ++line_); }
    int StepInto() override { return ConfirmStepInto("motor.c", ++line_); }
    int StepOut() override { return ConfirmStepOut("motor.c", ++line_); }
    int GetValue(std::string name) override {
        com::VARIANT value;
        com::BString text = com::BString::FromNarrow(name);
        value.vt = com::VT_BSTR;
        value.bstrVal = text.Get();
        return ShowValue(std::move(name), value);
    }

private:
    std::int32_t line_ = 40;
};

// A session whose Start makes the answering client and whose work runs at once.
class InlineBackend final : public dap::SessionBackend {
public:
    int Start(const dap::AttachSettings& settings, platform::DesktopServices& desktop, LogLine onLogLine) override {
        std::lock_guard lock(mutex_);
        if (settings.port == "1") {  // a KESTRIX that is not there
            desktop.MessageBox("Error Initializing KESTRIX! (-1)\n()", "Pontiva", platform::MessageIcon::Warning,
                               platform::MessageButtons::RetryCancel);
            return 0;
        }
        client_ = std::make_unique<AnsweringClient>(&desktop);
        Check(client_->m_ptrEcDebug != nullptr);
        debugger_.m_nState = Stopped;
        if (onLogLine) onLogLine("(1) 01.01.26 00:00:00   CDebugger::Init: Modul: \"\"");
        client_->DebuggingStarted();
        client_->TargetHalted();
        client_->ShowStopLocation("main.c", 44);
        client_->ConfirmStart("");
        return 1;
    }
    bool Post(Work work) override {
        std::lock_guard lock(mutex_);
        if (!client_) return false;
        work(*client_, debugger_);
        return true;
    }
    void End(bool stopDebugging) override {
        std::lock_guard lock(mutex_);
        if (client_ && stopDebugging) client_->StopDebugging();
        client_.reset();
    }
    ~InlineBackend() override { End(false); }

private:
    std::mutex mutex_;
    CDebugger debugger_;
    std::unique_ptr<AnsweringClient> client_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

    std::int64_t lastSeq = 0;
    std::int64_t responses = 0;
    dap::FrameReader written;
    dap::Outbox outbox([&](std::string_view frame) {
        written.Feed(frame);
        auto body = written.Next();
        Check(body.has_value() && written.Pending() == 0);
        const dap::Json message = dap::Json::parse(*body, nullptr, false);
        Check(message.is_object() && message["seq"] == lastSeq + 1);
        lastSeq = message["seq"].get<std::int64_t>();
        responses += message["type"] == "response";
        return true;
    });
    InlineBackend backend;
    std::int64_t answerable = 0;
    {
        dap::DapSession session(outbox, backend, "/src");
        const auto handle = [&](const std::string& body) {
            if (session.Finished()) return;
            answerable += dap::ParseBody(body).seq.has_value();
            session.HandleBody(body);
        };
        if (mode & 0x80) {
            std::size_t start = 0;
            while (start <= rest.size()) {
                const std::size_t end = std::min(rest.find('\n', start), rest.size());
                handle(std::string(rest.substr(start, end - start)));
                start = end + 1;
            }
        } else {
            dap::FrameReader reader;
            const std::size_t piece = (mode & 0x3F) + 1u;
            for (std::size_t i = 0; i < rest.size() && !reader.Broken(); i += piece) {
                reader.Feed(rest.substr(i, piece));
                while (auto body = reader.Next()) handle(*body);
            }
        }
    }
    outbox.Flush();
    Check(responses == answerable);
    return 0;
}
