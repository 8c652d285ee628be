// kestrix-sim: a KESTRIX simulator on UDP. Runs until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/kestrix_sim.h"
#include "sim/program_options.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::string error;
    sim::OptionsError kind = sim::OptionsError::kUsage;
    auto options = sim::ParseProgramOptions(arguments, &error, &kind);
    if (!options) {
        if (kind == sim::OptionsError::kUsage) {
            std::cerr << platform::UsageErrorText("kestrix-sim", error);
        } else {
            // One line per mistake in the target file.
            std::istringstream lines(error);
            for (std::string line; std::getline(lines, line);) std::cerr << "kestrix-sim: " << line << "\n";
        }
        return sim::kExitUsage;
    }
    if (options->help) {
        std::cout << sim::UsageText();
        return 0;
    }
    if (options->version) {
        std::cout << platform::VersionText("kestrix-sim");
        return 0;
    }
    if (options->trace) {
        options->server.trace = [](const std::string& line) {
            std::fprintf(stderr, "kestrix-sim: %s\n", line.c_str());
        };
    }

    // Block the stop signals before the server thread starts, so that only sigwait takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    sim::KestrixSim kestrix(std::move(options->server));
    if (!kestrix.Start(&error)) {
        std::cerr << "kestrix-sim: " << error << "\n";
        return 1;
    }
    std::printf("kestrix-sim: listening on %s:%u\n", kestrix.address().c_str(), kestrix.port());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    kestrix.Stop();
    return 0;
}
