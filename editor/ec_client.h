// CEcVevazIdezov: the system's client of the editor's debug server. It creates the server object
// (CLSID_EcDebug), subscribes to its events through the embedded sink CEcDebugSink, turns every
// event into a call of one of its virtual operations, and offers one outgoing operation per editor
// method the system calls.
//
// Threads: events arrive on whatever thread the editor fires them on; the sink converts the
// arguments there and hands the operation to the event dispatcher (by default it runs at once, on
// that thread; the session thread installs a dispatcher that queues it). Outgoing operations and
// the event operations themselves must run on one thread at a time (the session thread).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "editor/ec_debug.h"
#include "editor/ec_sink.h"
#include "editor/editor_event.h"
#include "platform/desktop.h"

class CEcVevazIdezov {
public:
    using LONG = std::int32_t;

    // Creates the editor's object and subscribes. Never fails outwardly: a client whose object
    // could not be created exists but is not valid (the creation error box has been shown).
    // The desktop services show the error boxes; they must outlive the client.
    // Without desktop services the error texts go to the standard error stream.
    explicit CEcVevazIdezov(platform::DesktopServices* desktop = nullptr);
    // The same, with the event dispatcher in place before the subscription exists, so that no
    // event can run on the firing thread meanwhile (see SetEventDispatcher). The dispatcher gets
    // each event named and classed (editor/editor_event.h); calling the event runs its operation.
    using EventDispatcher = std::function<void(editor::EditorEvent event)>;
    CEcVevazIdezov(platform::DesktopServices* desktop, EventDispatcher dispatcher);
    // Unsubscribes (Unadvise with the stored cookie) and releases the editor's object.
    virtual ~CEcVevazIdezov();
    CEcVevazIdezov(const CEcVevazIdezov&) = delete;
    CEcVevazIdezov& operator=(const CEcVevazIdezov&) = delete;

    // Virtual operations in slot order (the destructor is slot 1).
    virtual void ShowError(std::string text);
    virtual int Init(std::string module, int silent);
    virtual int Exit();
    virtual int StartDebugging();
    virtual int StopDebugging();
    virtual int Break();
    virtual int Restart();
    virtual int AddBreakpoint(std::string file, LONG line);
    virtual int RemoveBreakpoint(std::string file, LONG line);
    virtual int RequestA();
    virtual int TextRequestA(std::string text);
    virtual int EnableBreakpoint(std::string file, LONG line);
    virtual int RequestB();
    virtual int TextRequestB(std::string text);
    virtual int DisableBreakpoint(std::string file, LONG line);
    virtual int RequestC();
    virtual int TextRequestC(std::string text);
    virtual int StepOver();
    virtual int StepInto();
    virtual int StepOut();
    virtual int GetValue(std::string name);
    virtual int AddWatchVariable(std::string name);
    virtual int RemoveWatchVariable(std::string name);
    virtual int GoToSelection();
    // Not an event of its own: answers a GetValue that the session's lane merged into the
    // identical one that has just run, as that one was answered. Here: GetValue(name).
    virtual int ShowValueAgain(std::string name);

    // 1 if the editor's object exists; otherwise shows the not-initialised message and returns 0.
    int CheckValid();

    // Outgoing operations: 1 when the editor answered S_OK (any success for InitEditor), else 0.
    int InitEditor(std::string module);
    int TargetHalted();
    int TargetRunning();
    int DebuggingStarted();
    int DebuggingStopped();
    int ConfirmExit();
    int ShowStopLocation(std::string file, LONG line);
    int ConfirmStepOver(std::string file, LONG line);
    int ConfirmStepInto(std::string file, LONG line);
    int ConfirmStepOut(std::string file, LONG line);
    int ConfirmAddBreakpoint(std::string file, LONG line, LONG result, LONG active);
    int ConfirmRemoveBreakpoint(std::string file, LONG line, LONG result);
    int ConfirmEnableBreakpoint(std::string file, LONG line, LONG result);
    int ConfirmDisableBreakpoint(std::string file, LONG line, LONG result);
    int ShowValue(std::string name, com::VARIANT value);
    int ShowSelection(std::string file, LONG firstLine, LONG lastLine);
    int ConfirmStart(std::string message);
    int ConfirmRequestA(LONG result);
    int ConfirmRequestB(LONG result);
    int ConfirmRequestC(LONG result);
    int ConfirmTextRequestA(std::string text, LONG result);
    int ConfirmTextRequestB(std::string text, LONG result);
    int ConfirmTextRequestC(std::string text, LONG result);

    // How the sink runs an event operation. The default (or a null dispatcher) runs the operation
    // at once on the firing thread. May be called from any thread at any time; events that arrive
    // before it is called run on the firing thread, so a client that is not used on the firing
    // thread should get its dispatcher through the constructor. The dispatcher may queue the
    // operation: it then must run it (or drop it) before the client is destroyed.
    void SetEventDispatcher(EventDispatcher dispatcher);

    editor::IEcDebug* m_ptrEcDebug = nullptr;  // one counted reference; null when creation failed
    CEcDebugSink m_sink;
    std::int32_t m_nEditorState = -1;  // -1 nothing told, 0 TargetHalted told, 1 TargetRunning told

protected:
    platform::DesktopServices* desktop_;

private:
    friend class CEcDebugSink;
    // Runs `event` through the dispatcher (the sink's path to the event operations).
    void DispatchEvent(editor::EditorEvent event);

    std::mutex dispatcherMutex_;
    EventDispatcher dispatcher_;
};
