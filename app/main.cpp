// pontiva: the program. Qt takes its own options (-platform, -style, ...) first; the rest is the
// program's command line; --help and --version are answered before either starts.
#include <QApplication>
#include <iostream>

#include "app/help_and_version.h"
#include "app/vevazidezov_app.h"

CVevazIdezovApp theApp;

int main(int argc, char** argv) {
    if (const auto status = AnswerHelpOrVersion(std::vector<std::string>(argv + 1, argv + argc), std::cout))
        return *status;
    QApplication application(argc, argv);
    theApp.SetCommandLine(std::vector<std::string>(argv, argv + argc));
    return theApp.WinMain();
}
