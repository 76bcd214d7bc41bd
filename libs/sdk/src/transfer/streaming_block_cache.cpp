/*
 * A least-recently-used cache: a map finds a block by channel and index, and a list of the same
 * keys keeps use order. Each entry holds an iterator to its list node, so a hit moves it to the
 * front and an eviction removes both in constant time.
 */
#include "transfer/streaming_block_cache.h"

namespace velmora {

StreamingBlockCache::Block StreamingBlockCache::find(std::uint64_t channel, std::int64_t index) {
    auto found = entries_.find({channel, index});
    if (found == entries_.end()) return nullptr;
    uses_.splice(uses_.begin(), uses_, found->second.use);
    return found->second.block;
}

void StreamingBlockCache::insert(std::uint64_t channel, std::int64_t index, Block block) {
    if (!block) return;
    const Key key{channel, index};
    auto found = entries_.find(key);
    // Dropping the old block first keeps bytes_ from counting it twice.
    if (found != entries_.end()) erase(found);
    uses_.push_front(key);
    bytes_ += block->size();
    entries_.emplace(key, Entry{std::move(block), uses_.begin()});
    // A block larger than the whole capacity evicts everything, itself included, leaving the cache
    // empty.
    while (bytes_ > capacity_ && !uses_.empty()) {
        erase(entries_.find(uses_.back()));
    }
}

void StreamingBlockCache::removeChannel(std::uint64_t channel) {
    // Keys sort by channel, then index, so this lands on the channel's first block and the loop
    // stops at the next channel.
    auto entry = entries_.lower_bound({channel, INT64_MIN});
    while (entry != entries_.end() && entry->first.first == channel) {
        auto next = std::next(entry);
        erase(entry);
        entry = next;
    }
}

void StreamingBlockCache::clear() {
    entries_.clear();
    uses_.clear();
    bytes_ = 0;
}

void StreamingBlockCache::erase(std::map<Key, Entry>::iterator entry) {
    bytes_ -= entry->second.block->size();
    uses_.erase(entry->second.use);
    entries_.erase(entry);
}

}  // namespace velmora
