// LogLineStore: the log's lines, appended at the tail and never changed or removed, stored
// compactly: the texts lie one after the other in large blocks (each behind a 32-bit length), and
// an index of one pointer per line reaches any line in constant time. Appending never moves a
// line already stored, so a text handed out stays valid as long as the store.
//
// Not thread-safe: the owner guards it (CVevazIdezovDoc).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

class LogLineStore {
public:
    LogLineStore() = default;
    LogLineStore(const LogLineStore&) = delete;
    LogLineStore& operator=(const LogLineStore&) = delete;

    // Appends a copy of `line`. Costs the same however many lines are stored (amortised: the
    // outer vectors grow by doubling, but hold one entry per block, not per line).
    void Append(std::string_view line);

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // Line `index` (oldest first); index < size().
    std::string_view operator[](std::size_t index) const;

    // Bytes held for texts and index together (for the benchmarks and tests).
    std::size_t MemoryBytes() const;

private:
    static constexpr std::size_t kTextBlockBytes = 256 * 1024;
    static constexpr std::size_t kIndexBlockLines = 4096;
    using LengthPrefix = std::uint32_t;

    char* Reserve(std::size_t bytes);

    std::vector<std::unique_ptr<char[]>> textBlocks_;
    std::vector<std::size_t> textBlockSizes_;
    std::size_t textUsed_ = 0;  // bytes used in the last text block
    std::vector<std::unique_ptr<const char*[]>> indexBlocks_;
    std::size_t count_ = 0;
};
