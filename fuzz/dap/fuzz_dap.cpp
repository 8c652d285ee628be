// fuzz_dap: arbitrary client bytes into the DAP front end: the framing, then every body into the
// session's request handling, with a stand-in debug client that answers each editor event at once
// as the binding would (confirmations, a value, a stop location), so that attached requests run.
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
#include <string>
#include <string_view>

#include "dap/dap_session.h"
#include "dap/framing.h"
#include "dap/messages.h"
#include "dap/session_backend.h"
#include "editor/ec_debug.h"
#include "platform/com/bstr.h"
#include "platform/com/com.h"
#include "platform/com/dispparams.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

// The debug client's sink, reduced: each event is answered on the spot through the editor's
// IEcDebug, as the binding answers it after a successful controller call.
class AnsweringSink final : public com::IDispatch {
public:
    editor::IEcDebug* editor = nullptr;

    com::HRESULT QueryInterface(const com::IID& iid, void** object) override {
        if (!object) return com::E_POINTER;
        *object = nullptr;
        if (iid != com::IID_IUnknown && iid != com::IID_IDispatch && iid != editor::DIID__IEcDebugEvents)
            return com::E_NOINTERFACE;
        *object = this;
        return com::S_OK;
    }
    com::ULONG AddRef() override { return 1; }
    com::ULONG Release() override { return 1; }
    com::HRESULT GetTypeInfoCount(std::uint32_t*) override { return com::E_NOTIMPL; }
    com::HRESULT GetTypeInfo(std::uint32_t, com::LCID, com::ITypeInfo**) override { return com::E_NOTIMPL; }
    com::HRESULT GetIDsOfNames(const com::IID&, com::OLECHAR**, std::uint32_t, com::LCID, com::DISPID*) override {
        return com::E_NOTIMPL;
    }
    com::HRESULT Invoke(com::DISPID id, const com::IID&, com::LCID, std::uint16_t, com::DISPPARAMS* params,
                        com::VARIANT*, com::EXCEPINFO*, std::uint32_t*) override {
        const auto arg = [&](std::uint32_t fromEnd) -> const com::VARIANT* {
            if (!params || fromEnd >= params->cArgs) return nullptr;
            return &params->rgvarg[params->cArgs - 1 - fromEnd];
        };
        const auto text = [&](std::uint32_t i) {
            const com::VARIANT* v = arg(i);
            return v && v->vt == com::VT_BSTR ? v->bstrVal : nullptr;
        };
        const auto number = [&](std::uint32_t i) {
            const com::VARIANT* v = arg(i);
            return v && v->vt == com::VT_I4 ? v->lVal : 0;
        };
        com::BString motor = com::BString::FromNarrow("motor.c");
        switch (id) {
            case editor::DISPID_AddBreakpoint: editor->ConfirmAddBreakpoint(text(0), number(1), 1, 1); break;
            case editor::DISPID_RemoveBreakpoint: editor->ConfirmRemoveBreakpoint(text(0), number(1), 1); break;
            case editor::DISPID_StepOver: editor->ConfirmStepOver(motor.Get(), ++line_); break;
            case editor::DISPID_StepInto: editor->ConfirmStepInto(motor.Get(), ++line_); break;
            case editor::DISPID_StepOut: editor->ConfirmStepOut(motor.Get(), ++line_); break;
            case editor::DISPID_Restart: editor->TargetRunning(); break;
            case editor::DISPID_Break:
                editor->TargetHalted();
                editor->ShowStopLocation(motor.Get(), line_);
                break;
            case editor::DISPID_StartDebugging:
                editor->DebuggingStarted();
                editor->ConfirmStart(nullptr);
                break;
            case editor::DISPID_StopDebugging: editor->DebuggingStopped(); break;
            case editor::DISPID_GetValue: {
                com::VARIANT value;
                value.vt = com::VT_BSTR;
                value.bstrVal = text(0);
                editor->ShowValue(text(0), value);
                break;
            }
            default: break;
        }
        return com::S_OK;
    }

private:
    std::int32_t line_ = 40;
};

// A session whose Start subscribes the answering sink and whose work runs at once.
class InlineBackend final : public dap::SessionBackend {
public:
    int Start(const dap::AttachSettings& settings, platform::DesktopServices& desktop, LogLine onLogLine) override {
        if (settings.port == "1") {  // a KESTRIX that is not there
            desktop.MessageBox("Error Initializing KESTRIX! (-1)\n()", "Pontiva", platform::MessageIcon::Warning,
                               platform::MessageButtons::RetryCancel);
            return 0;
        }
        void* object = nullptr;
        Check(com::CoCreateInstance(editor::CLSID_EcDebug, nullptr, com::CLSCTX_ALL, editor::IID_IEcDebug, &object) ==
              com::S_OK);
        editor_ = static_cast<editor::IEcDebug*>(object);
        sink_.editor = editor_;
        void* container = nullptr;
        Check(editor_->QueryInterface(com::IID_IConnectionPointContainer, &container) == com::S_OK);
        auto* points = static_cast<com::IConnectionPointContainer*>(container);
        Check(points->FindConnectionPoint(editor::DIID__IEcDebugEvents, &point_) == com::S_OK);
        points->Release();
        Check(point_->Advise(&sink_, &cookie_) == com::S_OK);
        running_ = true;
        if (onLogLine) onLogLine("(1) 01.01.26 00:00:00   CDebugger::Init: Modul: \"\"");
        com::BString main = com::BString::FromNarrow("main.c");
        editor_->DebuggingStarted();
        editor_->TargetHalted();
        editor_->ShowStopLocation(main.Get(), 44);
        editor_->ConfirmStart(nullptr);
        return 1;
    }
    bool Post(std::function<void()> task) override {
        if (!running_) return false;
        task();
        return true;
    }
    std::uint64_t EventsDropped() const override { return 0; }
    void End() override {
        if (!running_) return;
        running_ = false;
        point_->Unadvise(cookie_);
        point_->Release();
        editor_->Release();
    }
    ~InlineBackend() override { End(); }

private:
    AnsweringSink sink_;
    editor::IEcDebug* editor_ = nullptr;
    com::IConnectionPoint* point_ = nullptr;
    std::uint32_t cookie_ = 0;
    bool running_ = false;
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
        dap::DapSession session(outbox, backend, "/work");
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
    Check(responses == answerable);
    return 0;
}
