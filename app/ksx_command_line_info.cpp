/*
 * Adds the program's own switches to the framework's parser, storing each value as the text after
 * its letters.
 */
#include "app/ksx_command_line_info.h"

#include <cstring>

CKsxCommandLineInfo::~CKsxCommandLineInfo() = default;

void CKsxCommandLineInfo::ParseParam(const char* param, BOOL isSwitch, BOOL isLast) {
    CCommandLineInfo::ParseParam(param, isSwitch, isLast);
    if (!isSwitch) return;
    if (param[0] == 's') m_strScript = param + 1;
    // After a match param[3] is at worst the terminating zero, which falls to default.
    if (std::strncmp(param, "ksx", 3) == 0) {
        switch (param[3]) {
            case 'd': m_bShowWindow = TRUE; break;
            case 'n': m_strNode = param + 4; break;
            case 'p': m_strPort = param + 4; break;
            default: break;  // another letter, or none
        }
    }
}
