#pragma once
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace velmora {

// The plain 1 MiB blocks that streaming reads have fetched, shared by every streaming channel of
// a manager and capped in bytes: inserting past the cap evicts the least recently used blocks,
// so streaming a large file never keeps all of it in memory. A block is keyed by its channel's
// serial number and its index; blocks are handed out as shared pointers, so an evicted block
// stays valid for whoever is still copying from it.
//
// Threads: SDK loop only; no lock.
class StreamingBlockCache {
public:
    using Block = std::shared_ptr<const std::vector<std::uint8_t>>;

    explicit StreamingBlockCache(std::size_t capacityBytes) : capacity_(capacityBytes) {}
    StreamingBlockCache(const StreamingBlockCache&) = delete;
    StreamingBlockCache& operator=(const StreamingBlockCache&) = delete;

    // The block, now the most recently used; null when it is not cached.
    Block find(std::uint64_t channel, std::int64_t index);
    // Caches (or replaces) the block as the most recently used, then evicts from the least
    // recently used end until the cache fits its capacity again.
    void insert(std::uint64_t channel, std::int64_t index, Block block);
    // Drops every block of `channel` (a released channel).
    void removeChannel(std::uint64_t channel);
    void clear();

    std::size_t bytes() const { return bytes_; }
    std::size_t capacity() const { return capacity_; }
    std::size_t size() const { return entries_.size(); }

private:
    using Key = std::pair<std::uint64_t, std::int64_t>;
    struct Entry {
        Block block;
        std::list<Key>::iterator use;
    };
    void erase(std::map<Key, Entry>::iterator entry);

    const std::size_t capacity_;
    std::size_t bytes_ = 0;
    std::map<Key, Entry> entries_;
    // Most recently used at the front.
    std::list<Key> uses_;
};

}  // namespace velmora
