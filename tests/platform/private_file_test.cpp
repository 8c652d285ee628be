// A private file: made with mode 0600, never through a link, never into another user's file or one
// with other names, never blocking on a FIFO; every refusal leaves what was there untouched.
#include "platform/private_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

class ScratchFolder {
public:
    ScratchFolder() {
        std::string name = (fs::temp_directory_path() / "pontiva-private-XXXXXX").string();
        if (::mkdtemp(name.data())) path_ = name;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    fs::path operator/(const char* name) const { return path_ / name; }

private:
    fs::path path_;
};

void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
mode_t ModeOf(const fs::path& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status.st_mode & 07777;
}

TEST(PrivateFile, ANewFileIsMadeForThisUserAloneAndTakesWhatIsWritten) {
    ScratchFolder folder;
    const fs::path path = folder / "trace";
    std::string error;
    auto file = platform::PrivateFile::Create(path, &error);
    ASSERT_NE(file, nullptr) << error;
    EXPECT_TRUE(file->Write("one line\n", &error)) << error;
    file.reset();
    EXPECT_EQ(ReadText(path), "one line\n");
    EXPECT_EQ(ModeOf(path), 0600u);
}

TEST(PrivateFile, AnOwnRegularFileIsEmptiedAndMadePrivate) {
    ScratchFolder folder;
    const fs::path path = folder / "old-trace";
    WriteText(path, "an earlier trace");
    ::chmod(path.c_str(), 0644);
    std::string error;
    auto file = platform::PrivateFile::Create(path, &error);
    ASSERT_NE(file, nullptr) << error;
    file.reset();
    EXPECT_EQ(ReadText(path), "");
    EXPECT_EQ(ModeOf(path), 0600u);
}

// Each row plants something at the path; the file must be refused with the reason named, and what
// the plant points at must keep its content.
struct Plant {
    const char* name;
    std::function<bool(const fs::path& at, const fs::path& victim)> make;  // false: cannot be played here
    const char* reason;
};

class PrivateFileRefuses : public testing::TestWithParam<Plant> {};

TEST_P(PrivateFileRefuses, AndLeavesWhatWasThereAsItWas) {
    ScratchFolder folder;
    const fs::path at = folder / "trace";
    const fs::path victim = folder / "victim";
    WriteText(victim, "precious");
    if (!GetParam().make(at, victim)) GTEST_SKIP() << "this case needs another user's id";
    std::string error;
    EXPECT_EQ(platform::PrivateFile::Create(at, &error), nullptr);
    EXPECT_NE(error.find(at.string()), std::string::npos) << error;
    EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
    EXPECT_EQ(ReadText(fs::exists(victim) ? victim : at), "precious");
}

INSTANTIATE_TEST_SUITE_P(
    Plants, PrivateFileRefuses,
    testing::Values(Plant{"SymbolicLinkToAFile",
                          [](const fs::path& at, const fs::path& victim) {
                              fs::create_symlink(victim, at);
                              return true;
                          },
                          "symbolic link"},
                    Plant{"SymbolicLinkToNothing",
                          [](const fs::path& at, const fs::path& victim) {
                              fs::create_symlink(victim.string() + "-not-yet", at);
                              return true;
                          },
                          "symbolic link"},
                    Plant{"HardLink",
                          [](const fs::path& at, const fs::path& victim) {
                              fs::create_hard_link(victim, at);
                              return true;
                          },
                          "hard links"},
                    // No reader on the other end: an open for writing that waited would never return.
                    Plant{"FifoWithoutReader",
                          [](const fs::path& at, const fs::path&) { return ::mkfifo(at.c_str(), 0600) == 0; },
                          "No such device"},
                    Plant{"Folder",
                          [](const fs::path& at, const fs::path&) {
                              fs::create_directory(at);
                              return true;
                          },
                          "directory"},
                    Plant{"AnotherUsersFile",
                          [](const fs::path& at, const fs::path& victim) {
                              // Only a privileged run can give a file to someone else; that is the run at risk.
                              // The victim is the other user's file itself, planted at the path.
                              if (::geteuid() != 0) return false;
                              fs::rename(victim, at);
                              return ::chown(at.c_str(), 65534, 65534) == 0;
                          },
                          "another user"}),
    [](const testing::TestParamInfo<Plant>& row) { return std::string(row.param.name); });

TEST(PrivateFile, AFifoWithAReaderIsRefusedToo) {
    ScratchFolder folder;
    const fs::path at = folder / "trace";
    ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
    // A reader opened without waiting: the open for writing would now succeed, the check must not.
    const int reader = ::open(at.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::string error;
    EXPECT_EQ(platform::PrivateFile::Create(at, &error), nullptr);
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    ::close(reader);
}

}  // namespace
