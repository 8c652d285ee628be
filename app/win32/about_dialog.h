// The about box (dialog 100 of the program's resources): icon 128, "Pontiva Version 7.2" and a
// default "OK" button that closes it, captioned "About Pontiva". GUI thread.
#pragma once

#include "platform/framework/win32/windows_api.h"

// Shows the box modally, owned by `owner`; returns when it is closed.
void ShowAboutBox(HINSTANCE instance, HWND owner);
