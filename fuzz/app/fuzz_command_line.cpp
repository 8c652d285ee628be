// fuzz_command_line: arbitrary command lines into Pontiva's parsers: the framework's switch parser
// with the program's own switches (CKsxCommandLineInfo), the joining into one line, and the search
// for a registration switch at its end; and the same arguments into the command lines of the tools
// (kestrix-sim, ksx, ec-standin, pontiva-dap).
//
// Input: the arguments after the program path, separated by NUL bytes (so any byte, blanks and
// quotes included, can be part of an argument); the first byte, if it is 0x01, asks for a program
// path with a "/" in it.
//
// Checks, besides the sanitizers' findings:
//   - the script, node, port and show flag are those of the last switch of each kind, read as the
//     rules say (s<name>; ksxd, ksxn<node>, ksxp<port>, case-sensitive);
//   - the framework's flags follow their switches (Embedding, Automation, any case);
//   - a registration switch is found exactly when the joined line ends with "-" or "/" followed by
//     RegServer or UnregServer in any case;
//   - a tool's parser either accepts the arguments or says why.
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/ksx_command_line_info.h"
#include "app/vevazidezov_module.h"
#include "dap/command_line.h"
#include "platform/framework/command_line_info.h"
#include "sim/program_options.h"
#include "tools/ec-standin/standin_options.h"
#include "tools/ksx/ksx_cli.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

bool EndsWithSwitch(const std::string& line, std::string_view name) {
    if (line.size() < name.size() + 1) return false;
    const std::size_t at = line.size() - name.size();
    return (line[at - 1] == '-' || line[at - 1] == '/') &&
           ::strcasecmp(line.c_str() + at, std::string(name).c_str()) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args{"pontiva"};
    if (!input.empty() && input.front() == '\x01') {
        args.front() = "/usr/local/bin/pontiva";
        input.remove_prefix(1);
    }
    while (!input.empty()) {
        const std::size_t end = input.find('\0');
        args.emplace_back(input.substr(0, end));
        if (end == std::string_view::npos) break;
        input.remove_prefix(end + 1);
    }

    CKsxCommandLineInfo info;
    ParseCommandLine(args, info);

    // What the rules say, argument by argument.
    std::string script, node, port;
    bool show = false, embedded = false, automated = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.empty() || (arg[0] != '-' && arg[0] != '/')) continue;
        const std::string param = arg.substr(1);
        if (!param.empty() && param[0] == 's') script = param.substr(1);
        if (param.size() >= 4 && param.compare(0, 3, "ksx") == 0) {
            if (param[3] == 'd') show = true;
            if (param[3] == 'n') node = param.substr(4);
            if (param[3] == 'p') port = param.substr(4);
        }
        if (::strcasecmp(param.c_str(), "Embedding") == 0) embedded = true;
        if (::strcasecmp(param.c_str(), "Automation") == 0) automated = true;
    }
    Check(info.m_strScript == script);
    Check(info.m_strNode == node);
    Check(info.m_strPort == port);
    Check((info.m_bShowWindow != 0) == show);
    Check((info.m_bRunEmbedded != 0) == embedded);
    Check((info.m_bRunAutomated != 0) == automated);

    const std::string line = JoinCommandLine(args);
    const auto found = CVevazIdezovModule::FindRegistrationSwitch(line.c_str());
    using R = CVevazIdezovModule::RegistrationSwitch;
    if (EndsWithSwitch(line, "UnregServer"))
        Check(found == R::Unregister);
    else if (EndsWithSwitch(line, "RegServer"))
        Check(found == R::Register);
    else
        Check(found == R::None);

    // The tools. kestrix-sim's --target would read a file: left out.
    const std::vector<std::string> toolArgs(args.begin() + 1, args.end());
    std::vector<std::string> simArgs;
    for (const std::string& arg : toolArgs)
        if (arg.rfind("--target", 0) != 0) simArgs.push_back(arg);
    std::string error;
    if (!sim::ParseProgramOptions(simArgs, &error)) Check(!error.empty());
    const ksx_cli::Parsed ksx = ksx_cli::Parse(toolArgs);
    if (!ksx.options && !ksx.help && !ksx.version) Check(!ksx.error.empty());
    std::vector<const char*> argv{"ec-standin"};
    for (const std::string& arg : toolArgs) argv.push_back(arg.c_str());
    ecstandin::StandinOptions standin;
    error.clear();
    if (!ecstandin::ParseStandinOptions(static_cast<int>(argv.size()), argv.data(), &standin, &error))
        Check(!error.empty());
    error.clear();
    const auto dapLine = dap::ParseCommandLine(toolArgs, &error);
    if (dapLine)
        Check(!(dapLine->stdio && dapLine->port));
    else
        Check(!error.empty());
    return 0;
}
