// CDebugger: the controller of the session with KESTRIX. It turns debug requests into remote
// calls (link/ksx.h), keeps the program's view of the target (m_nState) and the last location,
// and writes each step to the log through m_pMainFrame.
//
// Not thread-safe: every call must come from the one session thread. Calls block while remote
// calls run and while a prompt waits for the user.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/com.h"
#include "platform/desktop.h"

class IMainFrame;

enum DebuggerState : std::int32_t {
    NotConnected = 0,
    Down = 1,
    Stopped = 2,
    Running = 3,
};

// Where the link to KESTRIX stands, for the window's state pane and the bus properties.
enum class LinkState : std::int32_t {
    Closed = 0,         // no link, none being opened
    Connecting = 1,     // a connection attempt is under way, the last one did not fail
    NotResponding = 2,  // the last attempt failed or the link was lost; attempts go on
    Connected = 3,      // the session is open
};

// Maps KESTRIX's run-state byte: 0, 1 Down; 3 Running; 2 and 4..255 Stopped.
DebuggerState RunStateToDebuggerState(int runState);

class CDebugger {
public:
    CDebugger();
    virtual ~CDebugger();
    CDebugger(const CDebugger&) = delete;
    CDebugger& operator=(const CDebugger&) = delete;

    // Session (open, follow, end).
    //
    // Opens the session: passes the link settings (node, port, packet length), opens the link and
    // attaches to device 1, asking Retry/Cancel after a repeated failure (a failed open asks only
    // when `silent` is 0; a failed attach always asks). Then synchronises. Returns 1 when the session
    // is open, 0 when it failed or the user cancelled. Blocks for the remote calls and the prompts.
    int Init(std::string module, int silent);
    // Reads the run state and, when the target is stopped, the source location of the program
    // counter into m_nState, m_strSourceFile and m_nLine. False (nothing changed) when the run state
    // could not be read.
    bool Synchronize();
    // Close the link and forget the session; both always return 1.
    int Stop();
    int Exit();
    // Lets the target run without looking at m_nState; always 1.
    int Restart();

    // Debug commands. Each blocks for its remote calls; the breakpoint operations also for a
    // "Notification" box.
    //
    // Runs the start script ("do <script>" or "do start"), opening a session first when there is
    // none. 0 when no session exists afterwards.
    int Start();
    int Break();
    // Act only while Stopped; otherwise they just log. Always 1.
    int StepInto();
    int StepOver();
    int StepOut();
    // 0 when KESTRIX answers the command with an error message (type 16), else 1.
    int AddBreakpoint(std::string file, std::int32_t line);
    int RemoveBreakpoint(std::string file, std::int32_t line);
    int EnableBreakpoint(std::string file, std::int32_t line);
    int DisableBreakpoint(std::string file, std::int32_t line);
    // Stores the value text as a new BSTR in *value (VT_BSTR); the caller owns it afterwards and
    // frees it with VariantClear. A null `value` only sends the command. Always 1. The text's
    // message type stays in valueMessageType_ (16: KESTRIX's error text, not a value).
    int GetValue(std::string name, com::VARIANT* value);
    int AddWatchVariable(std::string name);
    int RemoveWatchVariable(std::string name);
    // Takes KESTRIX's source-view selection into m_strSourceFile and m_nLine. Always 1.
    int GoToSelection();
    // Polls one notification from KESTRIX without waiting; logs through the application's frame.
    int OnKsxCheckBreak();

    // Fields read by the binding, the follower and the frame; only CDebugger writes them.
    IMainFrame* m_pMainFrame = nullptr;
    DebuggerState m_nState = NotConnected;
    std::string m_strSourceFile;
    std::int32_t m_nLine = 0;
    std::string m_strModule;
    std::uint16_t valueMessageType_ = 0;  // of the last GetValue's text

    // Where the link stands, and the node and port ("HOST:PORT") of the last connection attempt.
    // Written by CDebugger only; a change to Connecting or NotResponding is announced at once
    // through m_pMainFrame's LinkStateChanged.
    LinkState GetLinkState() const { return linkState_; }
    const std::string& LinkTarget() const { return linkTarget_; }
    // True while a connection prompt (Retry/Cancel) waits for the user's answer; announced through
    // LinkStateChanged when it opens and when it is answered.
    bool AwaitingAnswer() const { return awaitingAnswer_; }

private:
    void SetLinkState(LinkState state);

    LinkState linkState_ = LinkState::Closed;
    std::string linkTarget_;
    bool awaitingAnswer_ = false;

    int BreakpointCommand(const std::string& command, const std::string& file, std::int32_t line);
    std::string FindModule(const std::string& file);
    // True when KESTRIX knows the symbol (a lookup that delivers no address counts as unknown).
    bool SymbolKnown(const std::string& symbol);
    // Writes one line to the log through m_pMainFrame; dropped when there is no frame.
    void Log(std::string text);
    // Shows a modal box owned by m_pMainFrame and blocks until it is answered. Without a frame
    // nothing is shown and the answer is Cancel (Retry/Cancel) or Ok.
    platform::MessageAnswer Prompt(const std::string& text, const std::string& caption, platform::MessageIcon icon,
                                   platform::MessageButtons buttons);
    // The connection error box: the text is logged, the window brought to the front, then asked.
    platform::MessageAnswer ConnectionPrompt(const std::string& text);
    // Sets the cursor through the frame's desktop and returns the one it replaced.
    platform::Cursor SetCursor(platform::Cursor cursor);
};
