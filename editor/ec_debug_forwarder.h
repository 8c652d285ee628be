// EcDebugForwarder: IEcDebug's method table once, for every object that serves it by passing each
// call on (the D-Bus proxy, the tests' in-process stand-in). Each of the 23 methods becomes one call
// of Forward with the method's name and its arguments in declaration order; the placeholders the
// system never calls go to Reserved with their slot number.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <variant>

#include "editor/ec_debug.h"

namespace editor {

// One argument as the caller passed it; texts and the VARIANT stay the caller's.
using EcDebugArg = std::variant<com::BSTR, std::int32_t, com::VARIANT>;

class EcDebugForwarder : public IEcDebug {
public:
    HRESULT ConfirmEnableBreakpoint(BSTR file, LONG line, LONG result) final {
        return Forward("ConfirmEnableBreakpoint", {file, line, result});
    }
    HRESULT ConfirmDisableBreakpoint(BSTR file, LONG line, LONG result) final {
        return Forward("ConfirmDisableBreakpoint", {file, line, result});
    }
    HRESULT ShowStopLocation(BSTR file, LONG line) final { return Forward("ShowStopLocation", {file, line}); }
    HRESULT DebuggingStarted() final { return Forward("DebuggingStarted", {}); }
    HRESULT DebuggingStopped() final { return Forward("DebuggingStopped", {}); }
    HRESULT ConfirmStepOver(BSTR file, LONG line) final { return Forward("ConfirmStepOver", {file, line}); }
    HRESULT ConfirmStepInto(BSTR file, LONG line) final { return Forward("ConfirmStepInto", {file, line}); }
    HRESULT ConfirmStepOut(BSTR file, LONG line) final { return Forward("ConfirmStepOut", {file, line}); }
    HRESULT ConfirmExit() final { return Forward("ConfirmExit", {}); }
    HRESULT TargetRunning() final { return Forward("TargetRunning", {}); }
    HRESULT TargetHalted() final { return Forward("TargetHalted", {}); }
    HRESULT ShowValue(BSTR name, com::VARIANT value) final { return Forward("ShowValue", {name, value}); }
    HRESULT Reserved19() final { return Reserved(19); }
    HRESULT Reserved20() final { return Reserved(20); }
    HRESULT Init(BSTR module) final { return Forward("Init", {module}); }
    HRESULT Reserved22() final { return Reserved(22); }
    HRESULT Reserved23() final { return Reserved(23); }
    HRESULT Reserved24() final { return Reserved(24); }
    HRESULT Reserved25() final { return Reserved(25); }
    HRESULT ConfirmAddBreakpoint(BSTR file, LONG line, LONG result, LONG active) final {
        return Forward("ConfirmAddBreakpoint", {file, line, result, active});
    }
    HRESULT ConfirmRemoveBreakpoint(BSTR file, LONG line, LONG result) final {
        return Forward("ConfirmRemoveBreakpoint", {file, line, result});
    }
    HRESULT ConfirmStart(BSTR message) final { return Forward("ConfirmStart", {message}); }
    HRESULT ConfirmRequestB(LONG result) final { return Forward("ConfirmRequestB", {result}); }
    HRESULT ConfirmRequestC(LONG result) final { return Forward("ConfirmRequestC", {result}); }
    HRESULT ShowSelection(BSTR file, LONG firstLine, LONG lastLine) final {
        return Forward("ShowSelection", {file, firstLine, lastLine});
    }
    HRESULT ConfirmRequestA(LONG result) final { return Forward("ConfirmRequestA", {result}); }
    HRESULT ConfirmTextRequestA(BSTR text, LONG result) final { return Forward("ConfirmTextRequestA", {text, result}); }
    HRESULT ConfirmTextRequestB(BSTR text, LONG result) final { return Forward("ConfirmTextRequestB", {text, result}); }
    HRESULT ConfirmTextRequestC(BSTR text, LONG result) final { return Forward("ConfirmTextRequestC", {text, result}); }

protected:
    ~EcDebugForwarder() = default;
    // The call of `method` (a name of editor::bus::kEcDebugMethods) with its arguments.
    virtual HRESULT Forward(std::string_view method, std::initializer_list<EcDebugArg> args) = 0;
    // A placeholder slot (19, 20, 22 to 25).
    virtual HRESULT Reserved(int slot) = 0;
};

}  // namespace editor
