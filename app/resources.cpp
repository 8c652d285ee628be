/*
 * Holds the program's texts, menu and registration script as compile-time constants and hands out
 * views of them. Prompt and ShortForm both start from LoadString and split its result at the first
 * line break, so one table entry can carry two texts. The views point into static storage, so
 * callers can keep them without copying.
 */
#include "app/resources.h"

#include <array>
#include <utility>

namespace res {

namespace {

// LoadString scans from the top, so with a duplicate id the first entry would win. The fields of
// the IDR_MAINFRAME text are told apart by position, so its empty ones must stay.
constexpr std::pair<unsigned, std::string_view> kStrings[] = {
    {IDR_MAINFRAME, "Pontiva\n\nPontiva\n\n\nVevazIdezov.Document\nRidozU Document"},
    {AFX_IDS_APP_TITLE, "Pontiva"},
    {AFX_IDS_IDLEMESSAGE, "Idle"},
    {ID_FILE_NEW, "Erstellt ein neues Dokument.\nNeu"},
    {ID_APP_EXIT, "Verläßt die Anwendung; fragt, ob Dokumente gespeichert werden sollen.\nBeenden"},
    {ID_APP_ABOUT, "Zeigt Programm-, Versions- und Copyright-Informationen an.\nInfo"},
    {ID_VIEW_TOOLBAR, "Blendet die Symbolleiste ein oder aus.\nSymbolleiste ein-/ausschalten"},
    {ID_VIEW_STATUS_BAR, "Blendet die Statusleiste ein oder aus.\nStatusleiste ein-/ausschalten"},
    {ID_INDICATOR_CAPS, "UF"},
    {ID_INDICATOR_NUM, "NUM"},
    {ID_INDICATOR_SCRL, "RF"},
    {ID_DEBUG_INIT, "activates debug mode\nactivates debug mode"},
    {ID_DEBUG_EXIT, "deactivates debug mode\ndeactivates debug mode"},
    {ID_BREAKPOINT_ADD_REMOVE, "Set/Remove/(De)Activate Breakpoint"},
    {ID_START, "Start debugging"},
    {ID_RESTART, "Restart debugging"},
    {ID_STOP, "Stop debugging"},
    {ID_BREAK, "Break debugging"},
    {ID_STEP_INTO, "Step into"},
    {ID_STEP_OVER, "Step over"},
    {ID_STEP_OUT, "Step out"},
    {ID_GET_VALUE, "Display value\nDisplays value of selected variable"},
    {ID_GOTO_SELECTION, "Shows actual selection in EasyCODE"},
};

constexpr MenuItem kFileItems[] = {{"&New\tStrg+N", ID_FILE_NEW}, {"&Exit", ID_APP_EXIT}};
constexpr MenuItem kDebugItems[] = {{"&Activate debug mode", ID_DEBUG_INIT}, {"&Deactivate debug mode", ID_DEBUG_EXIT}};
constexpr MenuItem kViewItems[] = {{"&Symbol line", ID_VIEW_TOOLBAR}, {"S&tatus line", ID_VIEW_STATUS_BAR}};
constexpr MenuItem kHelpItems[] = {{"About Pontiva...", ID_APP_ABOUT}};
// Each pop-up holds a span over one of the arrays above, so those need static storage; an item
// added there shows up here without a count to adjust.
constexpr MenuPopup kMenu[] = {
    {"&File", kFileItems}, {"Debug-Mode", kDebugItems}, {"&View", kViewItems}, {"&?", kHelpItems}};

// The id in braces appears twice here and again as kAppId in the header; all three must change
// together.
constexpr std::string_view kScript =
    "HKCR\n"
    "{\n"
    "\tNoRemove AppID\n"
    "\t{\n"
    "\t\t'{2079744D-1056-4593-899D-78167D3F0319}' = s 'VevazIdezov'\n"
    "\t\t'VevazIdezov.EXE'\n"
    "\t\t{\n"
    "\t\t\tval AppID = s '{2079744D-1056-4593-899D-78167D3F0319}'\n"
    "\t\t}\n"
    "\t}\n"
    "}\n";

}  // namespace

std::string_view LoadString(unsigned id) {
    for (const auto& [number, text] : kStrings)
        if (number == id) return text;
    return {};
}

std::string_view Prompt(unsigned id) {
    std::string_view text = LoadString(id);
    // Without a line break find gives npos and substr takes the whole text, so "Idle" comes back
    // complete.
    return text.substr(0, text.find('\n'));
}

std::string_view ShortForm(unsigned id) {
    std::string_view text = LoadString(id);
    const auto cut = text.find('\n');
    // The test for npos is needed because npos + 1 wraps to 0, which would return the whole text:
    // "Step into" gives an empty short form, while the ID_FILE_NEW text gives "Neu".
    return cut == std::string_view::npos ? std::string_view{} : text.substr(cut + 1);
}

std::span<const MenuPopup> MainMenu() { return kMenu; }

std::string_view RegistrationScript() { return kScript; }

}  // namespace res
