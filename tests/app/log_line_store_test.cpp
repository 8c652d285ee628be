// The log's compact line store: every line comes back exactly, texts stay where they are, and
// the store stays small per line.
#include "app/log_line_store.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(LogLineStore, KeepsEveryLineExactlyAcrossBlocks) {
    LogLineStore store;
    std::vector<std::string> expected;
    const std::string huge(600 * 1024, 'x');  // longer than a text block
    for (int i = 0; i < 20000; ++i) {
        std::string line;
        if (i % 5000 == 17)
            line = huge + std::to_string(i);
        else if (i % 7 == 0)
            line = "";
        else
            line = "(" + std::to_string(i) + ") 17.12.07 09:41:05   text with  blanks \t" + std::string(i % 13, 'z');
        store.Append(line);
        expected.push_back(line);
    }
    ASSERT_EQ(store.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(store[i], expected[i]) << "line " << i;
}

TEST(LogLineStore, TextsNeverMoveWhileLinesAreAdded) {
    LogLineStore store;
    store.Append("first line");
    const std::string_view first = store[0];
    for (int i = 0; i < 100000; ++i) store.Append("filler line number " + std::to_string(i));
    EXPECT_EQ(first.data(), store[0].data());
    EXPECT_EQ(first, "first line");
}

TEST(LogLineStore, CostsLittleMoreThanTheTextPerLine) {
    LogLineStore store;
    const std::string line = "(123456) 17.12.07 09:41:05   CDebugger::Synchronize: state 2 motor.c 42";
    constexpr std::size_t kLines = 200000;
    for (std::size_t i = 0; i < kLines; ++i) store.Append(line);
    // Text, a 4-byte length, alignment, one index pointer, and at most one block of slack.
    const std::size_t perLine = line.size() + 4 + 3 + sizeof(void*);
    EXPECT_LE(store.MemoryBytes(), kLines * perLine + 2 * 256 * 1024);
}

}  // namespace
