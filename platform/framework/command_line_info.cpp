/*
 * Turns the argument list into a shell command, flags and names, and can also join it into one
 * line. ParseCommandLine strips the switch character and passes each argument on; ParseParam sends
 * it to the switch or the plain-text handler, then to ParseLast, which settles the result at the
 * final argument. With nothing after the program name no handler runs and the defaults stand.
 */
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
        shellCommand_ = FilePrintTo;
    } else if (std::strcmp(param, "p") == 0) {
        shellCommand_ = FilePrint;
    } else if (is("Register") || is("Regserver")) {
        shellCommand_ = AppRegister;
    } else if (is("Unregister") || is("Unregserver")) {
        shellCommand_ = AppUnregister;
    } else if (std::strcmp(param, "dde") == 0) {
        shellCommand_ = FileDDE;
    } else if (is("Embedding")) {
        m_bRunEmbedded = TRUE;
        showSplash_ = FALSE;
    } else if (is("Automation")) {
        m_bRunAutomated = TRUE;
        showSplash_ = FALSE;
    }
}

void CCommandLineInfo::ParseParamNotFlag(const char* param) {
    // The first empty field takes the argument. The printer fields need "pt" to have come earlier:
    // "/pt a.txt P D X" fills file, printer, driver and port, while without it arguments after the
    // file name are dropped.
    if (fileName_.empty())
        fileName_ = param;
    else if (shellCommand_ == FilePrintTo && printerName_.empty())
        printerName_ = param;
    else if (shellCommand_ == FilePrintTo && driverName_.empty())
        driverName_ = param;
    else if (shellCommand_ == FilePrintTo && portName_.empty())
        portName_ = param;
}

void CCommandLineInfo::ParseLast(BOOL isLast) {
    if (!isLast) return;
    // Only the default command becomes FileOpen, so "/p a.txt" stays FilePrint.
    if (shellCommand_ == FileNew && !fileName_.empty()) shellCommand_ = FileOpen;
    showSplash_ = !m_bRunEmbedded && !m_bRunAutomated;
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
            // The argument a "b" comes out as "a \"b\"".
            if (c == '"') line += '\\';
            line += c;
        }
        line += '"';
    }
    return line;
}
