// The simulated target that KESTRIX debugs: source files with line tables, functions made of code
// lines, variables, breakpoints, a call stack and a run state. It knows nothing of the wire protocol.
//
// A program is a set of functions; each code line of a function may change variables and may end
// with a call, a jump or a return. Executing a line moves the program counter to the next line to
// run. A running target executes one line per clock tick (Tick), and stops before a line that holds
// an enabled breakpoint. Addresses: line L of a file with base B lies at B + 4 * L.
//
// Not thread-safe: the owner serialises every call.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "link/wire.h"

namespace sim {

// Run-state bytes as KESTRIX reports them.
enum class RunState : std::uint8_t {
    kDown = wire::kRunStateDown,
    kStopped = wire::kRunStateStopped,
    kRunning = wire::kRunStateRunning,
};

const char* ToString(RunState state);

// One effect of a code line.
struct Statement {
    enum class Kind { kSet, kAdd, kMin, kMax, kCall, kGoto, kReturn };
    Kind kind = Kind::kSet;
    std::string variable;  // kSet, kAdd, kMin, kMax
    std::string value;     // kSet: the new value text
    long long number = 0;  // kAdd, kMin, kMax: the operand; kGoto: the line
    std::string function;  // kCall: the callee
};

struct CodeLine {
    int line = 0;
    std::vector<Statement> statements;  // a kCall, kGoto or kReturn comes last
};

struct Function {
    std::string name;
    std::size_t file = 0;         // index into TargetSpec::files
    std::vector<CodeLine> lines;  // in execution order; the first is the entry
};

struct SourceFile {
    std::string name;    // as KESTRIX reports it ("motor.c")
    std::string module;  // as KESTRIX knows it ("motor_c")
    std::uint32_t base = 0;
    int lines = 0;  // length of the file; every code line is within 1..lines
};

// Everything a target file describes. Made by ParseTargetFile (sim/target_file.h).
struct TargetSpec {
    std::vector<SourceFile> files;
    std::vector<Function> functions;
    std::vector<std::pair<std::string, std::string>> variables;  // name, initial value, in order
    std::string startsVariable;                                  // counts the starts of the target; may be empty
    std::string entryFunction = "main";
    RunState initialState = RunState::kStopped;
    std::optional<std::pair<std::string, int>> selection;  // file name, line
};

// A place in the sources.
struct SourceLocation {
    std::string file;
    int line = 0;
    friend bool operator==(const SourceLocation&, const SourceLocation&) = default;
};

struct Breakpoint {
    std::string module;
    std::string file;
    int line = 0;
    std::uint32_t address = 0;
    bool enabled = true;
    friend bool operator==(const Breakpoint&, const Breakpoint&) = default;
};

// Why a running target stopped by itself.
enum class StopReason { kNone, kBreakpoint, kStepDone, kProgramEnded };

class Target {
public:
    // The description must be valid (ParseTargetFile checks it): every call names a function, every goto a
    // line of its function, the entry function exists.
    explicit Target(TargetSpec spec);

    const TargetSpec& spec() const { return spec_; }
    RunState state() const { return state_; }
    // Address of the line that runs next; 0 while down.
    std::uint32_t ProgramCounter() const;
    // File and line of the program counter; nothing while down.
    std::optional<SourceLocation> Location() const;
    // File and line of an address: the code line at or below it within a file's address range.
    std::optional<SourceLocation> SourceOfAddress(std::uint32_t address) const;
    // The address of "\module\line" (first code line at or after the line), "\module\function" or a
    // function name; nothing when unknown.
    std::optional<std::uint32_t> LookupSymbol(std::string_view symbol) const;
    std::size_t CallDepth() const { return stack_.size(); }
    // Number of starts so far (run from a halt, "do" scripts).
    unsigned starts() const { return starts_; }

    // ---- Run control. Each returns false (and changes nothing) when not allowed in this state.
    // Restarts the program from its entry with fresh variables and lets it run (or, `run` false,
    // leaves it halted there); counts a start.
    void Start(bool run = true);
    // Lets the program run from where it is (from the entry while down); counts a start unless it
    // already runs.
    void Run();
    // Stops a running target where it is.
    void Halt();
    // Executes the current line; a call enters the callee (step into). Needs a stopped target.
    bool StepInto();
    // Executes the current line; a call runs the callee to its return (step over). Stops early at an
    // enabled breakpoint. Needs a stopped target. A callee that runs too long leaves the target
    // running; it stops by itself when the step completes.
    bool StepOver();
    // Runs to the caller's next line (step out); stops early at an enabled breakpoint. Needs a stopped
    // target with a caller.
    bool StepOut();
    // One clock tick: a running target executes one line. Returns why it stopped, or kNone.
    StopReason Tick();
    // Puts a stopped target into the given state (test hook; kRunning lets it run without counting).
    void ForceState(RunState state);

    // ---- Breakpoints: the line must hold code. Result: empty on success, else the reason.
    std::string SetBreakpoint(std::string_view module, int line);
    std::string DeleteBreakpoint(std::string_view module, int line);
    std::string EnableBreakpoint(std::string_view module, int line, bool enable);
    std::vector<Breakpoint> Breakpoints() const;

    // ---- Variables.
    std::optional<std::string> Variable(std::string_view name) const;
    void SetVariable(std::string_view name, std::string value);
    std::vector<std::pair<std::string, std::string>> Variables() const;

private:
    struct Frame {
        std::size_t function = 0;
        std::size_t line = 0;  // index into Function::lines
    };
    struct LineRef {
        std::size_t function = 0;
        std::size_t index = 0;
    };

    const CodeLine& Current() const;
    std::optional<std::size_t> FileOfModule(std::string_view module) const;
    std::optional<std::size_t> FunctionIndex(std::string_view name) const;
    std::uint32_t AddressOf(std::size_t file, int line) const;
    // Finds the code line of a "module, line" pair; empty text on success, else the reason.
    std::string FindCodeLine(std::string_view module, int line, std::pair<std::size_t, int>* key) const;
    void ResetProgram();
    void ResetVariables();
    void CountStart();
    // Executes the current line; false when the program ended (the target is then down).
    bool ExecuteLine();
    void ApplyData(const Statement& statement);
    bool AtEnabledBreakpoint() const;
    // Runs up to the instant limit until the call depth is at most `depth`; on the limit the target
    // keeps running and finishes the step on the clock.
    void RunToDepth(std::size_t depth);

    TargetSpec spec_;
    // (file index, line) of every code line.
    std::map<std::pair<std::size_t, int>, LineRef> codeLines_;
    std::map<std::pair<std::size_t, int>, Breakpoint> breakpoints_;
    std::map<std::string, std::string, std::less<>> variables_;
    std::vector<Frame> stack_;
    RunState state_ = RunState::kStopped;
    std::optional<std::size_t> stepDepth_;  // a step that finishes on the clock
    unsigned starts_ = 0;
};

}  // namespace sim
