// The framework's own texts, the same for every window system (UTF-8).
#pragma once

namespace framework_texts {

// The profile's section of the recent-file list.
inline constexpr char kRecentFileSection[] = "Recent File List";
// The framework's own messages.
inline constexpr char kUnregisterDone[] =
    "Die Systemregistrierungseinträge wurden entfernt und die INI-Datei (falls vorhanden) wurde gelöscht.";
inline constexpr char kUnregisterFailed[] =
    "Nicht alle Systemregistrierungseinträge (bzw. die INI-Datei) konnten entfernt werden.";
inline constexpr char kCreateFailed[] = "Leeres Dokument konnte nicht erstellt werden.";
inline constexpr char kOpenFailed[] = "Dokument konnte nicht geöffnet werden.";

}  // namespace framework_texts
