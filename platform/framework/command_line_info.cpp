#include "platform/framework/command_line_info.h"

#include <strings.h>

#include <cstring>

CCommandLineInfo::~CCommandLineInfo() = default;

void CCommandLineInfo::ParseParam(const char* param, BOOL isSwitch, BOOL isLast) {
    if (isSwitch)
        ParseParamFlag(param);
    else
        ParseParamNotFlag(param);
    ParseLast(isLast);
}

void CCommandLineInfo::ParseParamFlag(const char* param) {
    auto is = [param](const char* name) { return ::strcasecmp(param, name) == 0; };
    if (std::strcmp(param, "pt") == 0) {
        m_nShellCommand = FilePrintTo;
    } else if (std::strcmp(param, "p") == 0) {
        m_nShellCommand = FilePrint;
    } else if (is("Register") || is("Regserver")) {
        m_nShellCommand = AppRegister;
    } else if (is("Unregister") || is("Unregserver")) {
        m_nShellCommand = AppUnregister;
    } else if (std::strcmp(param, "dde") == 0) {
        m_nShellCommand = FileDDE;
    } else if (is("Embedding")) {
        m_bRunEmbedded = TRUE;
        m_bShowSplash = FALSE;
    } else if (is("Automation")) {
        m_bRunAutomated = TRUE;
        m_bShowSplash = FALSE;
    }
}

void CCommandLineInfo::ParseParamNotFlag(const char* param) {
    if (m_strFileName.empty())
        m_strFileName = param;
    else if (m_nShellCommand == FilePrintTo && m_strPrinterName.empty())
        m_strPrinterName = param;
    else if (m_nShellCommand == FilePrintTo && m_strDriverName.empty())
        m_strDriverName = param;
    else if (m_nShellCommand == FilePrintTo && m_strPortName.empty())
        m_strPortName = param;
}

void CCommandLineInfo::ParseLast(BOOL isLast) {
    if (!isLast) return;
    if (m_nShellCommand == FileNew && !m_strFileName.empty()) m_nShellCommand = FileOpen;
    m_bShowSplash = !m_bRunEmbedded && !m_bRunAutomated;
}

void ParseCommandLine(const std::vector<std::string>& args, CCommandLineInfo& info) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool isSwitch = !arg.empty() && (arg[0] == '-' || arg[0] == '/');
        const char* param = isSwitch ? arg.c_str() + 1 : arg.c_str();
        info.ParseParam(param, isSwitch ? TRUE : FALSE, i + 1 == args.size() ? TRUE : FALSE);
    }
}

std::string JoinCommandLine(const std::vector<std::string>& args) {
    std::string line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (i > 0) line += ' ';
        if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
            line += arg;
            continue;
        }
        line += '"';
        for (char c : arg) {
            if (c == '"') line += '\\';
            line += c;
        }
        line += '"';
    }
    return line;
}
