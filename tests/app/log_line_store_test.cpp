// The log's compact line store: every line comes back exactly, texts stay where they are, the
// store stays small per line, and beyond its limit it keeps the newest lines with their numbers.
#include "app/log_line_store.h"

#include <algorithm>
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
    store.SetLimit(1000000);
    store.Append("first line");
    const std::string_view first = store[0];
    for (int i = 0; i < 100000; ++i) store.Append("filler line number " + std::to_string(i));
    EXPECT_EQ(first.data(), store[0].data());
    EXPECT_EQ(first, "first line");
}

TEST(LogLineStore, CostsLittleMoreThanTheTextPerLine) {
    LogLineStore store;
    store.SetLimit(1000000);
    const std::string line = "(123456) 17.12.07 09:41:05   CDebugger::Synchronize: state 2 motor.c 42";
    constexpr std::size_t kLines = 200000;
    for (std::size_t i = 0; i < kLines; ++i) store.Append(line);
    // Text, a 4-byte length, alignment, one index pointer, and at most one block of slack.
    const std::size_t perLine = line.size() + 4 + 3 + sizeof(void*);
    EXPECT_LE(store.MemoryBytes(), kLines * perLine + 2 * 256 * 1024);
}

// Beyond the limit the oldest lines go; the numbers of the others stay, and memory stops growing.
TEST(LogLineStore, KeepsTheNewestLinesUpToItsLimitWithTheirNumbers) {
    struct Case {
        std::size_t limit;
        std::size_t appended;
    };
    for (const Case c : {Case{1, 5}, Case{3, 3}, Case{4096, 4097}, Case{5000, 50000}, Case{100000, 10}}) {
        LogLineStore store;
        store.SetLimit(c.limit);
        for (std::size_t i = 0; i < c.appended; ++i) store.Append("line " + std::to_string(i));
        const std::size_t kept = std::min(c.limit, c.appended);
        ASSERT_EQ(store.size(), kept) << c.limit;
        EXPECT_EQ(store.EndNumber(), c.appended);
        EXPECT_EQ(store.FirstNumber(), c.appended - kept);
        for (std::size_t i = 0; i < kept; ++i)
            ASSERT_EQ(store[i], "line " + std::to_string(c.appended - kept + i)) << c.limit << " " << i;
    }
}

TEST(LogLineStore, MemoryStaysBoundedAtTheLimit) {
    LogLineStore store;
    store.SetLimit(10000);
    const std::string line(200, 'y');
    for (int i = 0; i < 10000; ++i) store.Append(line);
    const std::size_t atLimit = store.MemoryBytes();
    for (int i = 0; i < 200000; ++i) store.Append(line);
    // At most one more text block and one more index block than at the limit.
    EXPECT_LE(store.MemoryBytes(), atLimit + 256 * 1024 + 4096 * sizeof(void*));
    EXPECT_EQ(store.size(), 10000u);
    EXPECT_EQ(store[9999], line);
}

TEST(LogLineStore, LoweringTheLimitDropsTheOldestAtOnce) {
    LogLineStore store;
    for (int i = 0; i < 10; ++i) store.Append(std::to_string(i));
    store.SetLimit(4);
    ASSERT_EQ(store.size(), 4u);
    EXPECT_EQ(store[0], "6");
    store.SetLimit(0);  // at least one line is kept
    ASSERT_EQ(store.size(), 1u);
    EXPECT_EQ(store[0], "9");
    EXPECT_EQ(store.FirstNumber(), 9u);
}

}  // namespace
