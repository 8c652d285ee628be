// LogLineStore: the log's newest lines, appended at the tail and never changed, stored compactly:
// the texts lie one after the other in large blocks (each behind a 32-bit length), and an index of
// one pointer per line reaches any line in constant time. Each line has a sequence number, 0 for
// the first line ever appended; when more than Limit() lines are held, the oldest go, and the
// numbers of the others stay what they were. Appending never moves a line already stored, so a
// text handed out stays valid until its line is dropped.
//
// Not thread-safe: the owner guards it (CVevazIdezovDoc).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>

class LogLineStore {
public:
    static constexpr std::size_t kDefaultLimit = 100000;

    LogLineStore() = default;
    LogLineStore(const LogLineStore&) = delete;
    LogLineStore& operator=(const LogLineStore&) = delete;

    // Appends a copy of `line`, then drops the oldest line if more than Limit() are held. Costs the
    // same however many lines are stored.
    void Append(std::string_view line);

    // How many lines are kept at most (at least 1). Lowering it drops the oldest lines now.
    std::size_t Limit() const { return limit_; }
    void SetLimit(std::size_t limit);

    // Lines held now.
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // Sequence number of the oldest line held (= lines dropped so far), and one past the newest
    // (= lines ever appended).
    std::uint64_t FirstNumber() const { return first_; }
    std::uint64_t EndNumber() const { return first_ + count_; }
    // Held line `index` (0 is the oldest held); index < size().
    std::string_view operator[](std::size_t index) const;

    // Bytes held for texts and index together (for the benchmarks and tests).
    std::size_t MemoryBytes() const;

private:
    static constexpr std::size_t kTextBlockBytes = 256 * 1024;
    static constexpr std::size_t kIndexBlockLines = 4096;
    using LengthPrefix = std::uint32_t;

    struct TextBlock {
        std::unique_ptr<char[]> bytes;
        std::size_t size = 0;
        std::uint64_t endNumber = 0;  // one past the newest line stored in it
    };

    char* Reserve(std::size_t bytes);
    void DropOldest();

    std::deque<TextBlock> textBlocks_;
    std::size_t textUsed_ = 0;  // bytes used in the last text block
    // Index blocks, the first one holding line number indexBase_.
    std::deque<std::unique_ptr<const char*[]>> indexBlocks_;
    std::uint64_t indexBase_ = 0;
    std::uint64_t first_ = 0;
    std::size_t count_ = 0;
    std::size_t limit_ = kDefaultLimit;
};
