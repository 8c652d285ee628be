// How the editor's debug server appears on the session bus: its bus name, object path and
// interfaces, the signature of every method the system calls and of every event signal. Both
// sides use these tables (the bridge's proxy and the stand-in editor), so they cannot drift apart.
// Header only and free of Qt, so that Qt-free code (the stand-in's script parser) can use it.
#pragma once

#include <array>
#include <string_view>

#include "editor/ec_debug.h"

namespace editor::bus {

inline constexpr std::string_view kEcDebugService = "io.pontiva.EcDebug";
inline constexpr std::string_view kEcDebugPath = "/io/pontiva/EcDebug";
inline constexpr std::string_view kEcDebugInterface = "io.pontiva.IEcDebug";
inline constexpr std::string_view kEcDebugEventsInterface = "io.pontiva.IEcDebugEvents";

// Arguments are D-Bus signatures of one-letter types: 's' text (a BSTR), 'i' long, 'v' the
// VARIANT of ShowValue (a variant holding 's' or 'i'). Every method returns the HRESULT as 'i'.
struct BusMethod {
    std::string_view name;
    std::string_view signature;
    std::string_view argNames;  // blank-separated, one per signature letter (for introspection)
};

inline constexpr std::array<BusMethod, 23> kEcDebugMethods{{
    {"ConfirmEnableBreakpoint", "sii", "file line result"},
    {"ConfirmDisableBreakpoint", "sii", "file line result"},
    {"ShowStopLocation", "si", "file line"},
    {"DebuggingStarted", "", ""},
    {"DebuggingStopped", "", ""},
    {"ConfirmStepOver", "si", "file line"},
    {"ConfirmStepInto", "si", "file line"},
    {"ConfirmStepOut", "si", "file line"},
    {"ConfirmExit", "", ""},
    {"TargetRunning", "", ""},
    {"TargetHalted", "", ""},
    {"ShowValue", "sv", "name value"},
    {"Init", "s", "module"},
    {"ConfirmAddBreakpoint", "siii", "file line result active"},
    {"ConfirmRemoveBreakpoint", "sii", "file line result"},
    {"ConfirmStart", "s", "message"},
    {"ConfirmRequestA", "i", "result"},
    {"ConfirmRequestB", "i", "result"},
    {"ConfirmRequestC", "i", "result"},
    {"ShowSelection", "sii", "file firstLine lastLine"},
    {"ConfirmTextRequestA", "si", "text result"},
    {"ConfirmTextRequestB", "si", "text result"},
    {"ConfirmTextRequestC", "si", "text result"},
}};

// One signal per event of _IEcDebugEvents, with the DISPID under which it reaches the sink.
struct BusEvent {
    std::string_view name;
    com::DISPID dispid;
    std::string_view signature;
    std::string_view argNames;  // blank-separated, one per signature letter (for introspection)
};

inline constexpr std::array<BusEvent, 23> kEcDebugEvents{{
    {"AddBreakpoint", editor::DISPID_AddBreakpoint, "si", "file line"},
    {"RemoveBreakpoint", editor::DISPID_RemoveBreakpoint, "si", "file line"},
    {"EnableBreakpoint", editor::DISPID_EnableBreakpoint, "si", "file line"},
    {"DisableBreakpoint", editor::DISPID_DisableBreakpoint, "si", "file line"},
    {"StepOver", editor::DISPID_StepOver, "", ""},
    {"StepInto", editor::DISPID_StepInto, "", ""},
    {"StepOut", editor::DISPID_StepOut, "", ""},
    {"Exit", editor::DISPID_Exit, "", ""},
    {"StartDebugging", editor::DISPID_StartDebugging, "", ""},
    {"Restart", editor::DISPID_Restart, "", ""},
    {"StopDebugging", editor::DISPID_StopDebugging, "", ""},
    {"Break", editor::DISPID_Break, "", ""},
    {"GetValue", editor::DISPID_GetValue, "s", "name"},
    {"AddWatchVariable", editor::DISPID_AddWatchVariable, "s", "name"},
    {"RemoveWatchVariable", editor::DISPID_RemoveWatchVariable, "s", "name"},
    {"GoToSelection", editor::DISPID_GoToSelection, "", ""},
    {"Init", editor::DISPID_Init, "s", "module"},
    {"RequestA", editor::DISPID_RequestA, "", ""},
    {"TextRequestA", editor::DISPID_TextRequestA, "s", "text"},
    {"RequestB", editor::DISPID_RequestB, "", ""},
    {"TextRequestB", editor::DISPID_TextRequestB, "s", "text"},
    {"RequestC", editor::DISPID_RequestC, "", ""},
    {"TextRequestC", editor::DISPID_TextRequestC, "s", "text"},
}};

// Look-ups by name; null when there is no such method or event.
constexpr const BusMethod* FindBusMethod(std::string_view name) {
    for (const BusMethod& m : kEcDebugMethods)
        if (m.name == name) return &m;
    return nullptr;
}
constexpr const BusEvent* FindBusEvent(std::string_view name) {
    for (const BusEvent& e : kEcDebugEvents)
        if (e.name == name) return &e;
    return nullptr;
}

}  // namespace editor::bus
