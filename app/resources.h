// The program's resources: command and control ids, the string table, the menu of the main
// window and the registration script. Texts are narrow (UTF-8) and exact.
#pragma once

#include <span>
#include <string_view>

namespace res {

// Framework commands.
inline constexpr unsigned ID_FILE_NEW = 57600;
inline constexpr unsigned ID_APP_ABOUT = 57664;
inline constexpr unsigned ID_APP_EXIT = 57665;
inline constexpr unsigned ID_VIEW_TOOLBAR = 59392;
inline constexpr unsigned ID_VIEW_STATUS_BAR = 59393;  // also the status bar's id

// Status bar panes.
inline constexpr unsigned ID_SEPARATOR = 0;  // the message pane
inline constexpr unsigned ID_INDICATOR_CAPS = 59137;
inline constexpr unsigned ID_INDICATOR_NUM = 59138;
inline constexpr unsigned ID_INDICATOR_SCRL = 59139;

// The main frame's commands (menu and test commands).
inline constexpr unsigned ID_BREAKPOINT_ADD_REMOVE = 32771;
inline constexpr unsigned ID_START = 32772;
inline constexpr unsigned ID_RESTART = 32773;
inline constexpr unsigned ID_STOP = 32774;
inline constexpr unsigned ID_BREAK = 32775;
inline constexpr unsigned ID_STEP_INTO = 32777;
inline constexpr unsigned ID_STEP_OVER = 32778;
inline constexpr unsigned ID_STEP_OUT = 32779;
inline constexpr unsigned ID_GET_VALUE = 32780;
inline constexpr unsigned ID_DEBUG_INIT = 32781;
inline constexpr unsigned ID_DEBUG_EXIT = 32782;
inline constexpr unsigned ID_GOTO_SELECTION = 32786;
inline constexpr unsigned ID_CHECK_BREAK = 32787;

// Other resources.
inline constexpr unsigned IDR_MAINFRAME = 128;  // document template, menu and icon of the main window
inline constexpr unsigned IDD_ABOUTBOX = 100;
inline constexpr unsigned IDR_VEVAZIDEZOV = 102;  // registration script
inline constexpr unsigned AFX_IDS_APP_TITLE = 57344;
inline constexpr unsigned AFX_IDS_IDLEMESSAGE = 57345;

// The string with number `id`, or empty when there is none.
std::string_view LoadString(unsigned id);
// The part of string `id` before the first "\n": the prompt of a command.
std::string_view Prompt(unsigned id);
// The part after it: the command's short form (empty when there is none).
std::string_view ShortForm(unsigned id);

// The main window's title (set by start-up).
inline constexpr std::string_view kMainWindowTitle = "Pontiva - EasyCODE to KESTRIX Communication Channel";

// Menu 128: pop-ups in order, each with its items.
struct MenuItem {
    std::string_view text;
    unsigned command;
};
struct MenuPopup {
    std::string_view title;
    std::span<const MenuItem> items;
};
std::span<const MenuPopup> MainMenu();

// Registration script 102 (the registrar's script format).
std::string_view RegistrationScript();

// The application id that script 102 registers, and the program's AppID name.
inline constexpr std::string_view kAppId = "{2079744D-1056-4593-899D-78167D3F0319}";
inline constexpr std::string_view kAppIdExe = "VevazIdezov.EXE";

// About box (dialog 100).
inline constexpr std::string_view kAboutCaption = "About Pontiva";
inline constexpr std::string_view kAboutVersion = "Pontiva Version 7.2";
inline constexpr std::string_view kAboutOk = "OK";

}  // namespace res
