// fuzz_sim_target_load: kestrix-sim --target FILE where FILE is whatever sits at the path: a
// regular file, a FIFO, a folder, a socket, a device, a symbolic link to any of them, a file
// beyond the size bound, one that does not exist.
//
// Input: the first byte picks the kind of file; the rest is the text of a regular file (or the
// extra size of one beyond the bound).
//
// Checks, besides the sanitizers' findings:
//   - loading returns (no hang on a FIFO, no endless read of a device);
//   - only a regular file under the bound is parsed, and then exactly as its text;
//   - every refusal says why.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>

#include "sim/target_file.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

bool WriteFile(const std::string& path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

const std::string& WorkDir() {
    static const std::string dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-target-load-XXXXXX").string();
        Check(::mkdtemp(pattern.data()) != nullptr);
        return pattern;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string dir = WorkDir() + "/case";
    std::filesystem::remove_all(dir);
    Check(::mkdir(dir.c_str(), 0700) == 0);
    const std::string path = dir + "/target";
    const std::string regular = dir + "/regular";
    Check(WriteFile(regular, text));

    bool readable = false;  // a regular file under the bound is at `path`
    switch (data[0] % 9) {
        case 0: readable = WriteFile(path, text); break;
        case 1: Check(::mkfifo(path.c_str(), 0600) == 0); break;
        case 2: Check(::mkdir(path.c_str(), 0700) == 0); break;
        case 3: Check(::symlink("/dev/zero", path.c_str()) == 0); break;
        case 4:
            Check(::symlink(regular.c_str(), path.c_str()) == 0);
            readable = true;
            break;
        case 5: Check(::symlink("/dev/null", path.c_str()) == 0); break;
        case 6: {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            if (path.size() < sizeof address.sun_path) {
                std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
                (void)::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            }
            ::close(fd);
            break;
        }
        case 7: {
            // Beyond the bound by a little or a lot (a sparse file: nothing is written).
            Check(WriteFile(path, text));
            Check(::truncate(path.c_str(), static_cast<off_t>(sim::kMaxTargetFileBytes + 1 + text.size() * 4096)) == 0);
            break;
        }
        default: Check(::symlink((dir + "/nothing").c_str(), path.c_str()) == 0); break;
    }

    std::string error;
    auto spec = sim::LoadTargetFile(path, &error);
    if (readable) {
        std::string parseError;
        auto direct = sim::ParseTargetFile(text, &parseError);
        Check(spec.has_value() == direct.has_value());
        if (!spec) {
            // Each line of the parser's report is named after the file.
            std::string expected;
            std::istringstream lines(parseError);
            for (std::string line; std::getline(lines, line);)
                expected += (expected.empty() ? "" : "\n") + path + ": " + line;
            Check(error == expected);
        }
    } else {
        Check(!spec.has_value());
        Check(!error.empty() && error.find(path) != std::string::npos);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
