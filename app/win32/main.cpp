// pontiva.exe: the program, a Windows GUI program (no console window). --help and --version are
// answered on the console of the caller, if there is one, before anything starts.
#include <cstdio>
#include <iostream>

#include "app/help_and_version.h"
#include "app/win32/vevazidezov_app.h"

CVevazIdezovApp theApp;

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    const std::vector<std::string>& args = theApp.Arguments();
    if (args.size() > 1 && (args[1] == "--help" || args[1] == "-h" || args[1] == "--version")) {
        if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
            std::freopen("CONOUT$", "w", stdout);
            std::cout.clear();
        }
        if (const auto status =
                AnswerHelpOrVersion(std::vector<std::string>(args.begin() + 1, args.end()), std::cout)) {
            std::cout.flush();
            return *status;
        }
    }
    return theApp.WinMain();
}
