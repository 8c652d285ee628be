#include "app/log_line_store.h"

#include <algorithm>
#include <cstring>
#include <limits>

char* LogLineStore::Reserve(std::size_t bytes) {
    if (textBlocks_.empty() || textBlockSizes_.back() - textUsed_ < bytes) {
        // A line longer than a block gets a block of its own.
        const std::size_t size = std::max(kTextBlockBytes, bytes);
        textBlocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
        textBlockSizes_.push_back(size);
        textUsed_ = 0;
    }
    char* at = textBlocks_.back().get() + textUsed_;
    textUsed_ += bytes;
    return at;
}

void LogLineStore::Append(std::string_view line) {
    // A log line of 4 GiB cannot be shown anyway; keep what the length can say.
    if (line.size() > std::numeric_limits<LengthPrefix>::max())
        line = line.substr(0, std::numeric_limits<LengthPrefix>::max());
    const auto length = static_cast<LengthPrefix>(line.size());
    // Keep the prefix aligned so it can be read in place.
    const std::size_t bytes =
        (sizeof(LengthPrefix) + line.size() + alignof(LengthPrefix) - 1) & ~(alignof(LengthPrefix) - 1);
    char* at = Reserve(bytes);
    std::memcpy(at, &length, sizeof length);
    if (!line.empty()) std::memcpy(at + sizeof length, line.data(), line.size());

    if (count_ % kIndexBlockLines == 0)
        indexBlocks_.push_back(std::make_unique_for_overwrite<const char*[]>(kIndexBlockLines));
    indexBlocks_.back()[count_ % kIndexBlockLines] = at;
    ++count_;
}

std::string_view LogLineStore::operator[](std::size_t index) const {
    const char* at = indexBlocks_[index / kIndexBlockLines][index % kIndexBlockLines];
    LengthPrefix length;
    std::memcpy(&length, at, sizeof length);
    return {at + sizeof length, length};
}

std::size_t LogLineStore::MemoryBytes() const {
    std::size_t bytes = indexBlocks_.size() * kIndexBlockLines * sizeof(const char*);
    for (std::size_t size : textBlockSizes_) bytes += size;
    return bytes;
}
