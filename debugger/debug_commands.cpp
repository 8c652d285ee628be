// The debug commands: one editor request each, turned into remote calls and command lines.
#include <cstdint>
#include <string>

#include "debugger/app_context.h"
#include "debugger/debugger.h"
#include "debugger/kestrix_text.h"
#include "link/ksx.h"
#include "link/wire.h"
#include "platform/codepage.h"
#include "platform/com/bstr.h"

using platform::MessageButtons;
using platform::MessageIcon;

namespace {

constexpr const char* kNotificationCaption = "Notification";
// SymbolKnown puts this value into the address before a lookup; if it is still there afterwards,
// KESTRIX has delivered none.
constexpr std::uint32_t kNoAddress = 0xFFFFFFFF;

// The module part of `path`: after the last backslash, before the last dot of the whole path.
// Both are searched character by character, so a backslash or dot byte inside a multibyte
// character does not count. A dot only in a directory name puts the end before the beginning:
// no module.
std::string ModuleOfPath(const std::string& path) {
    // For `C:\src\Main.c` begin ends at 7 and end at 11, which gives "Main". Without a dot, end
    // stays at the path's size and the whole file name is taken.
    std::size_t begin = 0;
    std::size_t end = path.size();
    for (std::size_t pos = 0; pos < path.size(); pos += platform::CharLength(path, pos)) {
        if (path[pos] == '\\') begin = pos + 1;
        if (path[pos] == '.') end = pos;
    }
    // In `a.b\main` end is 1 and begin is 4. Without this check the unsigned difference would wrap
    // to a huge count and substr would return "main".
    if (end < begin) return {};
    return path.substr(begin, end - begin);
}

// A command line refused by the link for what it holds (too long, a control character).
bool NotSentForItsText(int result) { return result == KSX_TEXT_TOO_LONG || result == KSX_TEXT_NOT_SENDABLE; }

}  // namespace

int CDebugger::Start() {
    if (m_nState == NotConnected) {
        Init(std::string(), 0);
        // Init's result is not used, the state decides: Init resets it to NotConnected, and only a
        // run state read by its Synchronize changes that. A link that opens but gives no run state
        // therefore ends here too.
        if (m_nState == NotConnected) return 0;
    }
    const std::string& script = TheApp().m_strScript;
    const std::string commandLine = script.empty() ? std::string("do start") : "do " + script;
    const int sent = KsxCommand(commandLine);
    if (NotSentForItsText(sent))
        Log("CDebugger::Start: \"" + debugger::Shown(commandLine) +
            "\" not sent: " + debugger::WhyNoAnswer(sent, commandLine));
    // Runs even when the script was not sent, so the state and location come from the target and
    // not from what the script was expected to do.
    Synchronize();
    return 1;
}

int CDebugger::Break() {
    Log("CDebugger::Break");
    // Holds only until Synchronize stores the run state KESTRIX reports; if that cannot be read,
    // Stopped remains.
    m_nState = Stopped;
    KsxHaltTarget();
    Synchronize();
    return 1;
}

int CDebugger::StepInto() {
    Log("CDebugger::StepInto");
    // Tests the state last stored here, without asking the target. The Synchronize after the step
    // keeps it current for the next command and fetches the new source line.
    if (m_nState == Stopped) {
        KsxSingleStep(wire::kStepInto);
        Synchronize();
    }
    return 1;
}

int CDebugger::StepOver() {
    Log("CDebugger::StepOver ");
    if (m_nState == Stopped) {
        KsxSingleStep(wire::kStepOver);
        Synchronize();
    }
    return 1;
}

int CDebugger::StepOut() {
    Log("CDebugger::StepOut");
    if (m_nState == Stopped) {
        // This step is a command line, not a KsxSingleStep call. If the target is still running
        // when Synchronize reads the run state, m_nState becomes Running and the old source
        // location stays.
        KsxCommand("Go.Up");
        Synchronize();
    }
    return 1;
}

int CDebugger::AddBreakpoint(std::string file, std::int32_t line) {
    Log("CDebugger::AddBreakpoint : Filename: '" + debugger::Shown(file) + "' Line: " + std::to_string(line));
    // The four breakpoint requests differ only in the command word; the module lookup, sending and
    // evaluation of the answer are shared.
    return BreakpointCommand("b.s", file, line);
}

int CDebugger::RemoveBreakpoint(std::string file, std::int32_t line) {
    Log("CDebugger::RemoveBreakpoint : Filename: '" + debugger::Shown(file) + "' Line: " + std::to_string(line));
    return BreakpointCommand("b.d", file, line);
}

int CDebugger::EnableBreakpoint(std::string file, std::int32_t line) {
    Log("CDebugger::EnableBreakpoint : Filename: '" + debugger::Shown(file) + "' Line: " + std::to_string(line));
    return BreakpointCommand("b.en", file, line);
}

int CDebugger::DisableBreakpoint(std::string file, std::int32_t line) {
    Log("CDebugger::DisableBreakpoint : Filename: '" + debugger::Shown(file) + "' Line: " + std::to_string(line));
    return BreakpointCommand("b.dis", file, line);
}

int CDebugger::BreakpointCommand(const std::string& command, const std::string& file, std::int32_t line) {
    std::string module = FindModule(file);
    if (module.empty()) {
        // The command still goes out, with an empty module.
        Prompt("Module for File " + file + " not found!", kNotificationCaption, MessageIcon::Information,
               MessageButtons::Ok);
    }
    std::string commandLine = command + " \\" + module + "\\" + std::to_string(line);
    Log(debugger::Shown(commandLine));
    KsxCommand("print");
    const int sent = KsxCommand(commandLine);
    if (NotSentForItsText(sent)) {
        // KESTRIX's message would be an earlier command's: the breakpoint is not known to be set.
        Log("CDebugger::" + command + ": not sent: " + debugger::WhyNoAnswer(sent, commandLine));
        return 0;
    }

    // The message belongs to the breakpoint command only while no other command line is sent
    // between the two calls.
    std::string message;
    std::uint16_t type = 0;
    KsxReadMessage(&message, &type);
    if (type == wire::kMessageTypeError) {
        message = debugger::FitReceivedText(message, debugger::kCommandMessageRoom);
        Prompt("Message from KESTRIX:  \n" + message, kNotificationCaption, MessageIcon::Information,
               MessageButtons::Ok);
        return 0;
    }
    return 1;
}

bool CDebugger::SymbolKnown(const std::string& symbol) {
    std::uint32_t address = kNoAddress;
    std::uint32_t size = 0;
    std::uint32_t access = 0;
    // The call's result is not looked at: only an address that replaced the preset value makes the
    // symbol known.
    KsxLookupSymbol(platform::CutAtCharBoundary(symbol, debugger::kSymbolRoom), &address, &size, &access);
    return address != kNoAddress;
}

std::string CDebugger::FindModule(const std::string& file) {
    std::string module = platform::LowerCaseNarrow(ModuleOfPath(file));
    if (SymbolKnown("\\" + module + "\\1")) return module;
    module += "_c";
    if (SymbolKnown("\\" + module + "\\1")) return module;
    return {};
}

int CDebugger::GetValue(std::string name, com::VARIANT* value) {
    // The variant is a string from the start, so it is sound whatever happens below.
    if (value) {
        // The variant's earlier content is overwritten, not freed, so the caller must pass one
        // that owns nothing.
        value->vt = com::VT_BSTR;
        value->bstrVal = nullptr;
    }
    std::string commandLine = "print v.value(" + name + ")";
    Log(debugger::Shown(commandLine));
    const int sent = KsxCommand(commandLine);

    // A command line that never went out is never answered with KESTRIX's earlier message.
    std::string text;
    // Reset first, so that a command that is not sent does not leave the type of an earlier value
    // behind.
    valueMessageType_ = 0;
    if (sent == KSX_NOT_SENT || NotSentForItsText(sent)) {
        Log("CDebugger::GetValue: no value: " + debugger::WhyNoAnswer(sent, commandLine));
    } else {
        std::uint16_t type = 0;
        const int read = KsxReadMessage(&text, &type);
        if (read < 0) Log("CDebugger::GetValue: no value: " + debugger::WhyNoAnswer(read, commandLine));
        valueMessageType_ = type;
        // The limit applies to the narrow text, before it is converted to UTF-16.
        text = debugger::FitReceivedText(text, debugger::kValueRoom);
    }
    if (value) {
        std::u16string wide = platform::NarrowToWide(text);
        // The length is passed explicitly, so a zero character inside the text does not end it. An
        // empty text, as after an unsent command, still gets a string of its own.
        value->bstrVal = com::SysAllocStringLen(com::AsOleChars(wide.data()), static_cast<std::uint32_t>(wide.size()));
    }
    Log("CDebugger::GetValue");
    return 1;
}

int CDebugger::AddWatchVariable(std::string name) {
    Log("CDebugger::AddWatchVariable: \"" + debugger::Shown(name) + "\"");
    if (!name.empty()) {
        // The cut covers the whole line, and the prefix takes 9 characters of the room. A name
        // that is too long is shortened, not refused.
        std::string commandLine = platform::CutAtCharBoundary("v.aw %sp " + name, debugger::kWatchCommandRoom);
        const int sent = KsxCommand(commandLine);
        Log(debugger::Shown(commandLine));
        if (NotSentForItsText(sent))
            Log("CDebugger::AddWatchVariable: not sent: " + debugger::WhyNoAnswer(sent, commandLine));
    }
    return 1;
}

int CDebugger::RemoveWatchVariable(std::string name) {
    Log("CDebugger::RemoveWatchVariable: \"" + debugger::Shown(name) + "\"");
    if (!name.empty()) {
        // This prefix is as long as the one in AddWatchVariable, so a long name is cut at the same
        // place and still matches the watch that was added. Keep the two lengths equal.
        std::string commandLine = platform::CutAtCharBoundary("v.dw %sp " + name, debugger::kWatchCommandRoom);
        const int sent = KsxCommand(commandLine);
        Log(debugger::Shown(commandLine));
        if (NotSentForItsText(sent))
            Log("CDebugger::RemoveWatchVariable: not sent: " + debugger::WhyNoAnswer(sent, commandLine));
    }
    return 1;
}

int CDebugger::GoToSelection() {
    Log("CDebugger::GoToSelection (testweise zur aktuellen Debugging-Zeile)");
    std::string file;
    std::int32_t line = 0;
    KsxReadSelection(&file, &line);
    file = debugger::FitReceivedText(file, debugger::kSourceFileRoom);
    Log("CDebugger::GoToSelection: source file: \"" + debugger::Shown(file) + "\"");
    // Stored even when empty, unlike in Synchronize, which keeps the previous location when no
    // source file is found.
    m_strSourceFile = std::move(file);
    m_nLine = line;
    return 1;
}

int CDebugger::OnKsxCheckBreak() {
    LogMessage("CDebugger::OnKsxCheckBreak!");
    // The result goes back unchanged and m_nState is not touched; a caller that needs the new
    // state has to call Synchronize.
    return KsxPollNotification(0);
}
