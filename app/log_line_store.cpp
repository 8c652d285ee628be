#include "app/log_line_store.h"

#include <algorithm>
#include <cstring>
#include <limits>

char* LogLineStore::Reserve(std::size_t bytes) {
    if (textBlocks_.empty() || textBlocks_.back().size - textUsed_ < bytes) {
        // A line longer than a block gets a block of its own.
        const std::size_t size = std::max(kTextBlockBytes, bytes);
        textBlocks_.push_back({std::make_unique_for_overwrite<char[]>(size), size, EndNumber()});
        textUsed_ = 0;
    }
    char* at = textBlocks_.back().bytes.get() + textUsed_;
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

    const std::uint64_t number = EndNumber();
    const std::uint64_t slot = number - indexBase_;
    if (slot % kIndexBlockLines == 0 && slot / kIndexBlockLines == indexBlocks_.size())
        indexBlocks_.push_back(std::make_unique_for_overwrite<const char*[]>(kIndexBlockLines));
    indexBlocks_[slot / kIndexBlockLines][slot % kIndexBlockLines] = at;
    textBlocks_.back().endNumber = number + 1;
    ++count_;
    while (count_ > limit_) DropOldest();
}

void LogLineStore::SetLimit(std::size_t limit) {
    limit_ = std::max<std::size_t>(1, limit);
    while (count_ > limit_) DropOldest();
}

void LogLineStore::DropOldest() {
    ++first_;
    --count_;
    // Blocks go once none of their lines is held any more; the block being filled always stays.
    while (first_ - indexBase_ >= kIndexBlockLines) {
        indexBlocks_.pop_front();
        indexBase_ += kIndexBlockLines;
    }
    while (textBlocks_.size() > 1 && textBlocks_.front().endNumber <= first_) textBlocks_.pop_front();
}

std::string_view LogLineStore::operator[](std::size_t index) const {
    const std::uint64_t slot = first_ + index - indexBase_;
    const char* at = indexBlocks_[slot / kIndexBlockLines][slot % kIndexBlockLines];
    LengthPrefix length;
    std::memcpy(&length, at, sizeof length);
    return {at + sizeof length, length};
}

std::size_t LogLineStore::MemoryBytes() const {
    std::size_t bytes = indexBlocks_.size() * kIndexBlockLines * sizeof(const char*);
    for (const TextBlock& block : textBlocks_) bytes += block.size;
    return bytes;
}
