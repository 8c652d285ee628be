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

class IMainFrame;

enum DebuggerState : std::int32_t {
    NotConnected = 0,
    Down = 1,
    Stopped = 2,
    Running = 3,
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
    int Init(std::string module, int silent);
    bool Synchronize();
    int Stop();
    int Exit();
    int Restart();

    // Debug commands.
    int Start();
    int Break();
    int StepInto();
    int StepOver();
    int StepOut();
    int AddBreakpoint(std::string file, std::int32_t line);
    int RemoveBreakpoint(std::string file, std::int32_t line);
    int EnableBreakpoint(std::string file, std::int32_t line);
    int DisableBreakpoint(std::string file, std::int32_t line);
    int GetValue(std::string name, com::VARIANT* value);
    int AddWatchVariable(std::string name);
    int RemoveWatchVariable(std::string name);
    int GoToSelection();
    int OnKsxCheckBreak();

    IMainFrame* m_pMainFrame = nullptr;
    DebuggerState m_nState = NotConnected;
    std::string m_strSourceFile;
    std::int32_t m_nLine = 0;
    std::string m_strModule;

private:
    int BreakpointCommand(const std::string& command, const std::string& file, std::int32_t line);
    std::string FindModule(const std::string& file);
    void Log(std::string text);
};
