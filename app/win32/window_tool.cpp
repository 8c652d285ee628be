// pontiva-window: sends requests of the window's test protocol to a running pontiva.exe and
// prints the replies, one line each, for scripts and tests.
//
//   pontiva-window WINDOW REQUEST...   each REQUEST one argument ("status", "command 32772", ...)
//
// WINDOW is the program's process id, or the pipe's name that PONTIVA_WINDOW_PIPE gave it.
//
// Exit status: 0 when every reply began with "ok", 1 when one did not, 2 when the window could not
// be reached (within 20 s).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/win32/wide_text.h"
#include "platform/framework/win32/pipe_client.h"

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fputs("usage: pontiva-window PID|PIPE-NAME REQUEST...\n", stderr);
        return 2;
    }
    const std::wstring window = argv[1];
    const bool isId = window.find_first_not_of(L"0123456789") == std::wstring::npos;
    const std::wstring name = isId ? L"pontiva-window-" + window : window;
    win32::LinePipeClient client;
    if (!client.Connect(name, std::chrono::seconds(20))) {
        std::fprintf(stderr, "pontiva-window: no window %ls\n", argv[1]);
        return 2;
    }
    int status = 0;
    for (int i = 2; i < argc; ++i) {
        const auto reply = client.Request(win32ui::ToUtf8(argv[i]));
        if (!reply) {
            std::fputs("pontiva-window: the window went away\n", stderr);
            return 2;
        }
        if (reply->empty() || (*reply)[0] != "ok") status = 1;
        for (const std::string& line : *reply) std::printf("%s\n", line.c_str());
    }
    std::fflush(stdout);
    return status;
}
