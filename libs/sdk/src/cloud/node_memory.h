#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace velmora {

class MutableNodeData;

// The part of the node tree held in memory: every node by id, and each parent's in-memory
// children in the order they came in. A node is in both or in neither, counted once, and
// filed under the parent id it had when it came in.
//
// A large tree can be held whole, so an entry is kept small: a parent's children are one
// vector of slots in their order, and a node's entry knows its slot, so taking a node out
// empties its slot (no search, no shifting) and the slots are closed up once half are empty.
//
// Threads: none of its own; the cache uses it on the SDK loop only. Synchronous.
class NodeMemory {
public:
    using NodePtr = std::shared_ptr<MutableNodeData>;
    using NodeList = std::vector<NodePtr>;

    // The purge band: it starts when the count, less the allowance, is above the nominal size
    // plus the half-width, and drops whole sibling groups of the deepest leaves until it is at
    // or below the nominal size less the half-width.
    static constexpr std::int32_t kNominalSize = 150000;
    static constexpr std::int32_t kBandHalfWidth = kNominalSize / 4;

    NodeMemory() = default;
    NodeMemory(const NodeMemory&) = delete;
    NodeMemory& operator=(const NodeMemory&) = delete;

    // Null when the id is not held.
    NodePtr find(std::uint64_t id) const;
    bool contains(std::uint64_t id) const { return nodes_.count(id) != 0; }
    // Files the node under its id and its parent id; false, changing nothing, when a node with
    // that id is held already.
    bool insert(NodePtr node);
    // Takes the node with `id` out of both; null when it was not held.
    NodePtr erase(std::uint64_t id);
    // The in-memory children of `parent`, in the order they came in.
    NodeList children(std::uint64_t parent) const;
    std::size_t childCount(std::uint64_t parent) const;
    std::int32_t size() const { return static_cast<std::int32_t>(nodes_.size()); }
    void clear();

    // Drops sibling groups while the count is above the band, deepest leaves first (smaller id
    // first at equal depth); `keep` names nodes that are never dropped (secret folders). A
    // parent that loses its children has its children-loaded flag cleared. When the deepest
    // candidate is a root, `allowance` grows by the half-width and the purge ends.
    void purge(std::int32_t& allowance, const std::function<bool(const MutableNodeData&)>& keep);

private:
    struct Entry {
        NodePtr node;
        std::uint64_t parent = 0;
        std::size_t slot = 0;  // in the parent's group
    };
    // Children in the order they came in; an empty slot is one taken out.
    struct Group {
        NodeList slots;
        std::size_t empty = 0;
    };

    // The entry's slot in its group.
    static NodePtr& slotOf(Group& group, const Entry& entry);
    // Closes up the group's slots, keeping their order, and renumbers their entries.
    void closeUp(Group& group);

    std::unordered_map<std::uint64_t, Entry> nodes_;
    std::unordered_map<std::uint64_t, Group> children_;
};

}  // namespace velmora
