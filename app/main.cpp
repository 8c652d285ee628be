// pontiva: the program. Qt takes its own options (-platform, -style, ...) first; the rest is the
// program's command line.
#include <QApplication>

#include "app/vevazidezov_app.h"

CVevazIdezovApp theApp;

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    theApp.SetCommandLine(std::vector<std::string>(argv, argv + argc));
    return theApp.WinMain();
}
