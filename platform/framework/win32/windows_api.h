// <windows.h> for the window layers, without the A/W macros whose names the program's own
// interfaces use (a member MessageBox, res::LoadString, CWinApp::GetCommandLine): the wide calls
// are spelled out where they are made.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// As the COM layer has it (platform/com/win32/com_types.h): Windows Sockets 2 before <windows.h>.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#undef MessageBox
#undef LoadString
#undef GetCommandLine
#undef SetWindowText
#undef GetWindowText
#undef DrawText
