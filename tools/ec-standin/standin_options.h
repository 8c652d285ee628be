// The stand-in editor's command line.
//
//   ec-standin [--script FILE] [--stay | --exit-after-script] [--hr METHOD=HRESULT]... [--hang METHOD]...
//   ec-standin -h|--help | --version
//
//   --script FILE        read event lines from FILE instead of standard input
//   --stay               keep serving after the end of the input, until SIGINT or SIGTERM
//   --exit-after-script  end when the input ends (the default)
//   --hr METHOD=HRESULT  answer METHOD with HRESULT (e.g. ShowValue=0x80004005) instead of S_OK
//   --hang METHOD        never answer METHOD (the call is still printed)
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "tools/ec-standin/script_line.h"

namespace ecstandin {

struct StandinOptions {
    std::string scriptPath;  // empty: standard input
    bool stay = false;
    bool help = false;
    bool version = false;
    std::map<std::string, std::int32_t> results;  // method -> HRESULT to answer
    std::set<std::string> hang;                   // methods never answered
    // Windows, as a COM server:
    std::string recordPath;                       // also append each call's line here; empty: nowhere
    int idleExitMs = 60000;                       // after the input has ended: the longest time without a call
    std::map<std::string, ScriptCommand> onCall;  // method -> event fired from inside its calls
};

// Parses argv[1..argc-1]; false with a one-line `error` on a bad or unknown option. Not
// thread-safe (getopt).
bool ParseStandinOptions(int argc, const char* const* argv, StandinOptions* options, std::string* error);

// The text --help prints: the options, the script language, every event and method it knows.
std::string StandinUsage();

}  // namespace ecstandin
