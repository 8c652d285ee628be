// EditorEvent: one event the editor fired, on its way to the session thread. The sink names it
// and says what it is: an event that changes the session's state (it must never be lost) or a
// query (it may be merged with an identical one that waits, or dropped under load).
#pragma once

#include <functional>
#include <string>
#include <utility>

namespace editor {

enum class EditorEventKind {
    // Init, StartDebugging, StopDebugging, Exit, Break, Restart, steps, breakpoints, watches, and
    // GoToSelection (it moves the controller's location to the selection)
    kChangesState,
    kQuery,  // GetValue, Request*, TextRequest*
};

struct EditorEvent {
    std::string name;  // the event's name, for the log ("GetValue")
    EditorEventKind kind = EditorEventKind::kChangesState;
    std::string key;  // queries: name and arguments; identical queries have one key
    std::function<void()> run;
    // Queries: answers one more identical query right after `run` has run, as `run` answered it,
    // without asking KESTRIX again (the lane merges identical queries and answers each). Empty:
    // `run` runs again.
    std::function<void()> again;

    // Runs the event's operation (so that a dispatcher that only runs events can take it as a task).
    void operator()() const {
        if (run) run();
    }
};

}  // namespace editor
