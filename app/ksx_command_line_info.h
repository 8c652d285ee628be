// CKsxCommandLineInfo: the program's command-line parser. Besides the framework's switches it
// takes the start script (-s<name>), KESTRIX's node (-ksxn<node>) and port (-ksxp<port>) and
// whether to show the window (-ksxd). The ksx switches are case-sensitive; a later switch
// overwrites what an earlier one set.
#pragma once

#include <string>

#include "platform/framework/command_line_info.h"

class CKsxCommandLineInfo : public CCommandLineInfo {
public:
    CKsxCommandLineInfo() = default;
    ~CKsxCommandLineInfo() override;

    // Passes the argument to the framework's parser first, then reads the program's switches.
    void ParseParam(const char* param, BOOL isSwitch, BOOL isLast) override;

    std::string m_strScript;     // -s: the rest of the switch, possibly empty
    std::string m_strPort;       // -ksxp
    std::string m_strNode;       // -ksxn
    BOOL m_bShowWindow = FALSE;  // -ksxd
};
