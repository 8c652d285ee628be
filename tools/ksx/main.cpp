// ksx: runs remote calls against KESTRIX from a shell. See ksx_cli.h.
#include <iostream>

#include "tools/ksx/ksx_cli.h"

int main(int argc, char** argv) {
    // Skips argv[0], since Parse expects just the words after the program name.
    const ksx_cli::Parsed parsed = ksx_cli::Parse(std::vector<std::string>(argv + 1, argv + argc));
    if (parsed.help) {
        std::cout << ksx_cli::Usage();
        return ksx_cli::kExitOk;
    }
    if (parsed.version) {
        std::cout << platform::VersionText("ksx");
        return ksx_cli::kExitOk;
    }
    // Must follow the help and version checks: Parse leaves options empty for those too, with no
    // error text to show.
    if (!parsed.options) {
        std::cerr << platform::UsageErrorText("ksx", parsed.error);
        return ksx_cli::kExitUsage;
    }
    return ksx_cli::Run(*parsed.options, std::cout, std::cerr);
}
