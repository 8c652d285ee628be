// What the binding and the follower reach of the application beyond the controller's AppContext:
// the debug client and the forced report. The application object implements both contexts and
// installs itself as each; tests install their own.
#pragma once

#include <cstdint>

class CKsxVevazIdezov;

// The application object's members that only the editor layer uses. One per process
// (TheEditorContext()).
struct EditorContext {
    // 1 at start-up; set by the binding, read and cleared by the follower (session thread only).
    std::uint8_t m_bForceReport = 1;
    CKsxVevazIdezov* m_pClient = nullptr;
};

// The process's editor context. A test may install its own with SetTheEditorContext (null
// restores the built-in one).
EditorContext& TheEditorContext();
void SetTheEditorContext(EditorContext* context);
