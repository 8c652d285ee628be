// CEcDebugSink: the event sink embedded in CEcVevazIdezov. The editor fires the 23 events of
// _IEcDebugEvents at it through IDispatch::Invoke; each handler converts its BSTR arguments to
// narrow texts on the firing thread (the BSTRs stay the caller's) and hands a call of the owner's
// operation of the same name to the owner's event dispatcher (CEcVevazIdezov::SetEventDispatcher).
// Invoke answers S_OK once the handler has run or handed the call over.
//
// Reference counting is fixed (AddRef and Release return 1): the sink lives exactly as long as the
// client that embeds it, whatever references the editor holds.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "editor/editor_event.h"

#include "editor/ec_debug.h"
#include "platform/atl/disp_event.h"

class CEcVevazIdezov;

namespace editor {
// The sink's identifier in its event table.
inline constexpr unsigned kEcDebugSinkId = 55555;
}  // namespace editor

class CEcDebugSink final
    : public atl::IDispEventSimpleImpl<editor::kEcDebugSinkId, CEcDebugSink, &editor::DIID__IEcDebugEvents> {
public:
    using HRESULT = com::HRESULT;
    using BSTR = com::BSTR;
    using LONG = std::int32_t;

    // The event handlers, in slot order. Each returns, when the dispatcher ran the operation at
    // once, S_OK if it returned non-zero and E_FAIL if it returned 0; S_OK when the operation was
    // queued; E_FAIL without an owner. Any thread.
    virtual HRESULT AddBreakpoint(BSTR file, LONG line);
    virtual HRESULT RemoveBreakpoint(BSTR file, LONG line);
    virtual HRESULT DisableBreakpoint(BSTR file, LONG line);
    virtual HRESULT EnableBreakpoint(BSTR file, LONG line);
    virtual HRESULT RequestB();
    virtual HRESULT TextRequestB(BSTR text);
    virtual HRESULT RequestC();
    virtual HRESULT TextRequestC(BSTR text);
    virtual HRESULT RequestA();
    virtual HRESULT TextRequestA(BSTR text);
    virtual HRESULT StepOver();
    virtual HRESULT StepInto();
    virtual HRESULT StepOut();
    virtual HRESULT Init(BSTR module);  // calls the owner's Init(module, 0)
    virtual HRESULT Exit();
    virtual HRESULT StartDebugging();
    virtual HRESULT Restart();
    virtual HRESULT StopDebugging();
    virtual HRESULT Break();
    virtual HRESULT GetValue(BSTR name);
    virtual HRESULT AddWatchVariable(BSTR name);
    virtual HRESULT RemoveWatchVariable(BSTR name);
    virtual HRESULT GoToSelection();

    // The event table: one entry per DISPID 1 to 23.
    static std::span<const atl::SinkEntry<CEcDebugSink>> GetSinkMap();

    // The client that embeds the sink; null until the client's object exists. Set by the client
    // before it subscribes.
    CEcVevazIdezov* m_pOwner = nullptr;

    // The longest text taken from the editor, in bytes of the narrow charset: a path fits many
    // times over, and each use of a text has a smaller room of its own (a command line 255
    // characters). A longer text is cut at a character boundary on arrival, before anything logs,
    // shows, queues or keeps it.
    static constexpr std::size_t kTextRoom = 4096;
    // A BSTR as a narrow text: up to its first NUL, cut to kTextRoom (only that much is converted).
    static std::string EditorText(BSTR text);

private:
    // Hands `operation` over as the event `name`; a query also gets the key it merges by.
    HRESULT Deliver(const char* name, std::function<int(CEcVevazIdezov&)> operation);
    // `again` answers a merged copy of the query (editor::EditorEvent::again); empty: `operation`.
    HRESULT DeliverQuery(const char* name, std::string key, std::function<int(CEcVevazIdezov&)> operation,
                         std::function<int(CEcVevazIdezov&)> again = {});
    HRESULT Hand(editor::EditorEvent event, std::function<int(CEcVevazIdezov&)> operation,
                 std::function<int(CEcVevazIdezov&)> again = {});
};
