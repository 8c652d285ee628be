// <windows.h> for the window layers, without the A/W macros whose names the program's own
// interfaces use (a member MessageBox, res::LoadString, CWinApp::GetCommandLine): the wide calls
// are spelled out where they are made.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#undef MessageBox
#undef LoadString
#undef GetCommandLine
#undef SetWindowText
#undef GetWindowText
#undef DrawText
