// A picture of a window as the screen shows it (frame, menu and children included), saved as a
// PNG file. GUI thread of the window.
#pragma once

#include "platform/framework/win32/windows_api.h"

#include <string>

namespace win32 {

// Writes the window's picture to `path`, which must not exist yet. False when the window cannot
// be read or the file cannot be made.
bool SaveWindowPng(HWND window, const std::wstring& path);

}  // namespace win32
