// The framework's command-line parser: CCommandLineInfo receives the arguments one by one and
// records the framework's shell command and its switches; ParseCommandLine feeds it.
#pragma once

#include <string>
#include <vector>

#include "platform/framework/win_types.h"

class CCommandLineInfo {
public:
    enum ShellCommand {
        FileNew,
        FileOpen,
        FilePrint,
        FilePrintTo,
        FileDDE,
        AppRegister,
        AppUnregister,
        FileNothing = -1
    };

    CCommandLineInfo() = default;
    virtual ~CCommandLineInfo();

    // One argument after the program name. A switch ("-x" or "/x") arrives without its first
    // character and with `isSwitch` TRUE; `isLast` is TRUE for the final argument.
    // Switches, any case: "Register"/"Regserver", "Unregister"/"Unregserver", "Embedding",
    // "Automation"; exact: "p" (print), "pt" (print to), "dde". The first other argument is a
    // file name, the next ones the print-to printer, driver and port.
    virtual void ParseParam(const char* param, BOOL isSwitch, BOOL isLast);

    BOOL showSplash_ = TRUE;
    BOOL m_bRunEmbedded = FALSE;
    BOOL m_bRunAutomated = FALSE;
    ShellCommand shellCommand_ = FileNew;
    std::string fileName_;
    std::string printerName_;
    std::string driverName_;
    std::string portName_;

protected:
    void ParseParamFlag(const char* param);
    void ParseParamNotFlag(const char* param);
    void ParseLast(BOOL isLast);
};

// Calls info.ParseParam for every argument after the program name (args[0]), in order.
void ParseCommandLine(const std::vector<std::string>& args, CCommandLineInfo& info);

// The process's command line as one text, as the system would hand it over: the arguments
// (program path first) joined by single blanks; an argument that is empty or holds a blank, a
// tab or a double quote is put in double quotes, with its quotes escaped by a backslash.
std::string JoinCommandLine(const std::vector<std::string>& args);
