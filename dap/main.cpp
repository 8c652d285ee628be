// pontiva-dap: the Debug Adapter Protocol front end. Serves stdin/stdout, or with --port one TCP
// client of this user at a time on 127.0.0.1.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "dap/command_line.h"
#include "dap/server.h"
#include "dap/session_backend.h"
#include "dap/trace.h"
#include "dap/transport.h"
#include "platform/com/com.h"
#include "platform/option_parser.h"

namespace {

// How long a TCP client may take to send initialize before its slot goes to the next.
constexpr std::chrono::seconds kInitializeWait(30);

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::string error;
    const auto line = dap::ParseCommandLine(arguments, &error);
    if (!line) {
        std::cerr << platform::UsageErrorText(dap::kProgram, error);
        return dap::kExitUsage;
    }
    if (line->help) {
        std::cout << dap::UsageText();
        return 0;
    }
    if (line->version) {
        std::cout << platform::VersionText(dap::kProgram);
        return 0;
    }
#ifdef SIGPIPE
    // A client that goes away makes writes fail, not the process die.
    std::signal(SIGPIPE, SIG_IGN);
#endif

    std::unique_ptr<dap::Trace> trace;
    const char* fromEnvironment = std::getenv(dap::kTraceVariable);
    const std::string tracePath = line->trace ? *line->trace : (fromEnvironment ? fromEnvironment : "");
    if (!tracePath.empty()) {
        trace = dap::Trace::Create(tracePath, &error);
        if (!trace) {
            std::cerr << "pontiva-dap: " << error << "\n";
            return 1;
        }
    }
    dap::ServeOptions options;
    options.trace = trace.get();

    std::error_code ec;
    std::filesystem::path workingFolder = std::filesystem::current_path(ec);
    if (ec) workingFolder = "/";
    com::CoInitializeEx(nullptr, com::COINIT_MULTITHREADED);

    int status = 0;
    if (!line->port) {
        auto connection = dap::Connection::Stdio();
        const auto result = dap::Serve(*connection, dap::MakeAssemblyBackend(), workingFolder, std::cerr, options);
        status = result == dap::ServeResult::kBrokenHeader || result == dap::ServeResult::kBehind ? 1 : 0;
    } else {
        auto listener = dap::Listener::Open(*line->port, &error);
        if (!listener) {
            std::cerr << "pontiva-dap: " << error << "\n";
            return 1;
        }
        std::printf("pontiva-dap: listening on 127.0.0.1:%u\n", static_cast<unsigned>(listener->Port()));
        std::fflush(stdout);
        options.initializeWait = kInitializeWait;
        const auto refused = [](const std::string& why) { std::cerr << "pontiva-dap: " << why << "\n" << std::flush; };
        for (;;) {
            // A client that breaks its framing, stays silent, reads too little or goes away ends its own connection
            // only: the next one is served.
            auto connection = listener->Accept(refused);
            if (!connection) {
                std::cerr << "pontiva-dap: cannot accept a client\n";
                status = 1;
                break;
            }
            dap::Serve(*connection, dap::MakeAssemblyBackend(), workingFolder, std::cerr, options);
        }
    }
    com::CoUninitialize();
    return status;
}
