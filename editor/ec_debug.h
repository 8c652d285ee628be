// The editor's debug server interface IEcDebug, its class and event ids, and the DISPIDs of its
// events. The editor's server is an outside component: any object with this method table and
// these events serves (the in-process stand-in of the tests, or the D-Bus proxy).
#pragma once

#include "platform/com/com.h"

#if defined(_WIN32)
// The interface and the identifiers as widl makes them from editor/com/ec_debug.idl (the build
// generates the header; the type library made beside it lets COM marshal the calls).
#include "editor/com/ec_debug_idl.h"

namespace editor {
using ::CLSID_EcDebug;
using ::DIID__IEcDebugEvents;
using ::IEcDebug;
using ::IID_IEcDebug;
}  // namespace editor
#else

namespace editor {

extern const com::CLSID CLSID_EcDebug;       // {92709267-D876-4A0C-B4ED-70012FD169DE}
extern const com::IID IID_IEcDebug;          // {0D465B6A-5F05-468D-9FA7-EA05E4586D41}
extern const com::IID DIID__IEcDebugEvents;  // {A6AEB0C6-64FA-49A7-9907-6D0F8E39553D}

// A dual interface: slots 0 to 6 are IDispatch's. The system calls its methods by position, so
// the virtual functions below stand exactly in method-table order (slot number in the comment).
// Placeholders hold the positions that the system never calls.
class IEcDebug : public com::IDispatch {
public:
    using HRESULT = com::HRESULT;
    using BSTR = com::BSTR;
    using LONG = std::int32_t;
    virtual HRESULT ConfirmEnableBreakpoint(BSTR file, LONG line, LONG result) = 0;            // 7
    virtual HRESULT ConfirmDisableBreakpoint(BSTR file, LONG line, LONG result) = 0;           // 8
    virtual HRESULT ShowStopLocation(BSTR file, LONG line) = 0;                                // 9
    virtual HRESULT DebuggingStarted() = 0;                                                    // 10
    virtual HRESULT DebuggingStopped() = 0;                                                    // 11
    virtual HRESULT ConfirmStepOver(BSTR file, LONG line) = 0;                                 // 12
    virtual HRESULT ConfirmStepInto(BSTR file, LONG line) = 0;                                 // 13
    virtual HRESULT ConfirmStepOut(BSTR file, LONG line) = 0;                                  // 14
    virtual HRESULT ConfirmExit() = 0;                                                         // 15
    virtual HRESULT TargetRunning() = 0;                                                       // 16
    virtual HRESULT TargetHalted() = 0;                                                        // 17
    virtual HRESULT ShowValue(BSTR name, com::VARIANT value) = 0;                              // 18
    virtual HRESULT Reserved19() = 0;                                                          // 19, not called
    virtual HRESULT Reserved20() = 0;                                                          // 20, not called
    virtual HRESULT Init(BSTR module) = 0;                                                     // 21
    virtual HRESULT Reserved22() = 0;                                                          // 22, not called
    virtual HRESULT Reserved23() = 0;                                                          // 23, not called
    virtual HRESULT Reserved24() = 0;                                                          // 24, not called
    virtual HRESULT Reserved25() = 0;                                                          // 25, not called
    virtual HRESULT ConfirmAddBreakpoint(BSTR file, LONG line, LONG result, LONG active) = 0;  // 26
    virtual HRESULT ConfirmRemoveBreakpoint(BSTR file, LONG line, LONG result) = 0;            // 27
    virtual HRESULT ConfirmStart(BSTR message) = 0;                                            // 28
    virtual HRESULT ConfirmRequestB(LONG result) = 0;                                          // 29
    virtual HRESULT ConfirmRequestC(LONG result) = 0;                                          // 30
    virtual HRESULT ShowSelection(BSTR file, LONG firstLine, LONG lastLine) = 0;               // 31
    virtual HRESULT ConfirmRequestA(LONG result) = 0;                                          // 32
    virtual HRESULT ConfirmTextRequestA(BSTR text, LONG result) = 0;                           // 33
    virtual HRESULT ConfirmTextRequestB(BSTR text, LONG result) = 0;                           // 34
    virtual HRESULT ConfirmTextRequestC(BSTR text, LONG result) = 0;                           // 35
protected:
    ~IEcDebug() = default;
};

}  // namespace editor
#endif

namespace editor {

// DISPIDs of the events of _IEcDebugEvents.
enum EcDebugEvent : com::DISPID {
    DISPID_AddBreakpoint = 1,
    DISPID_RemoveBreakpoint = 2,
    DISPID_EnableBreakpoint = 3,
    DISPID_DisableBreakpoint = 4,
    DISPID_StepOver = 5,
    DISPID_StepInto = 6,
    DISPID_StepOut = 7,
    DISPID_Exit = 8,
    DISPID_StartDebugging = 9,
    DISPID_Restart = 10,
    DISPID_StopDebugging = 11,
    DISPID_Break = 12,
    DISPID_GetValue = 13,
    DISPID_AddWatchVariable = 14,
    DISPID_RemoveWatchVariable = 15,
    DISPID_GoToSelection = 16,
    DISPID_Init = 17,
    DISPID_RequestA = 18,
    DISPID_TextRequestA = 19,
    DISPID_RequestB = 20,
    DISPID_TextRequestB = 21,
    DISPID_RequestC = 22,
    DISPID_TextRequestC = 23,
};

}  // namespace editor
