#include "app/help_and_version.h"

#include "platform/option_parser.h"

std::string PontivaUsage() {
    return "Usage: pontiva [QT-OPTION]... [SWITCH]...\n"
           "Connects the source editor on the session bus (io.pontiva.EcDebug) to KESTRIX over UDP and\n"
           "keeps a log of the session in its window.\n"
           "\n"
           "Switches begin with - or /; the ksx switches are case-sensitive, the last of a kind counts:\n"
           "  -ksxd              show the window normally and activated (default: minimised)\n"
           "  -ksxnNODE          KESTRIX's host name or address (default localhost); several joined\n"
           "                     by commas (-ksxnhostA,hostB) are a pool, tried in turn, each failure\n"
           "                     written to the log\n"
           "  -ksxpPORT          KESTRIX's UDP port (default 20000)\n"
           "  -sNAME             start script for \"Start debugging\" (do NAME; default do start)\n"
           "  -RegServer         register (last on the line, any case), then end\n"
           "  -UnregServer       unregister (last on the line, any case), then end\n"
           "  -Embedding, -Automation\n"
           "                     run without a window until SIGINT or SIGTERM\n"
           "  -h, --help         print this text\n"
           "      --version      print the version\n"
           "\n"
           "Qt takes its own options first (-platform offscreen, -style NAME, ...).\n"
           "Closing the window, SIGINT or SIGTERM tell the editor DebuggingStopped and end with status 0.\n";
}

std::optional<int> AnswerHelpOrVersion(const std::vector<std::string>& args, std::ostream& out) {
    // The first match in order wins and ends the scan: "--version --help" prints the version
    // alone. Other arguments before the match are passed over, even unknown ones.
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            out << PontivaUsage();
            return 0;
        }
        if (arg == "--version") {
            out << platform::VersionText("pontiva");
            return 0;
        }
    }
    return std::nullopt;
}
