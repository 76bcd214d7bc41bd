/*
 * Keeps the in-memory part of the node tree in two hash maps that must stay in step. nodes_ maps
 * an id to its entry: the node, the parent id it had on insert, and its slot index. children_ maps
 * a parent id to a group of slots. insert appends a slot and records its index. erase empties that
 * slot and counts it, then drops the group once every slot is empty or closes it up once more than
 * half are. purge drops whole sibling groups of leaves, deepest first, until the count is back
 * inside the band around kNominalSize.
 */
#include "cloud/node_memory.h"

#include <algorithm>
#include <set>

#include "database/mutable_node_data.h"
#include "velmora/log_site.h"

namespace velmora {

NodeMemory::NodePtr NodeMemory::find(std::uint64_t id) const {
    auto found = nodes_.find(id);
    return found != nodes_.end() ? found->second.node : nullptr;
}

bool NodeMemory::insert(NodePtr node) {
    const std::uint64_t id = node->getId();
    // A duplicate id returns before either map is touched, so the node already held keeps its slot
    // and entry.
    if (nodes_.count(id) != 0) {
        return false;
    }
    const std::uint64_t parent = node->getParent();
    // operator[] creates the group when this parent has no in-memory children yet.
    Group& siblings = children_[parent];
    siblings.slots.push_back(node);
    // The node was just pushed at the back, so its slot is size - 1 (a third child gets slot 2).
    // The pointer was already copied into the slot, so moving it into the entry leaves both
    // holding it.
    nodes_.emplace(id, Entry{std::move(node), parent, siblings.slots.size() - 1});
    return true;
}

NodeMemory::NodePtr NodeMemory::erase(std::uint64_t id) {
    auto found = nodes_.find(id);
    if (found == nodes_.end()) {
        return nullptr;
    }
    // Not checked against end: a held node is filed in the group of its recorded parent, and
    // groups go away only together with all their nodes.
    auto siblings = children_.find(found->second.parent);
    Group& group = siblings->second;
    // The slot is emptied rather than removed, so the slot indices stored in the siblings' entries
    // stay valid.
    slotOf(group, found->second).reset();
    NodePtr node = std::move(found->second.node);
    ++group.empty;
    nodes_.erase(found);
    // With 4 slots, the second erase gives 2 * 2 > 4, which is false, so nothing happens. The
    // third gives 6 > 4, which closes the group up to 1 slot. The fourth then empties that slot,
    // and the group is erased.
    if (group.empty == group.slots.size()) {
        children_.erase(siblings);
    } else if (group.empty * 2 > group.slots.size()) {
        closeUp(group);
    }
    return node;
}

// The stored index is used only when it is in range and holds this very node; otherwise the group
// is searched.
NodeMemory::NodePtr& NodeMemory::slotOf(Group& group, const Entry& entry) {
    if (entry.slot < group.slots.size() && group.slots[entry.slot] == entry.node) {
        return group.slots[entry.slot];
    }
    // Only when a held node's id was changed in place, so that closing up could not find its
    // entry under its new id: it is still in the group.
    return *std::find(group.slots.begin(), group.slots.end(), entry.node);
}

void NodeMemory::closeUp(Group& group) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < group.slots.size(); ++i) {
        if (!group.slots[i]) {
            continue;
        }
        // An entry is renumbered only when the node found under the id is this same object. A node
        // whose id changed in place is not found, so it keeps its old index, and slotOf falls back
        // to a search for it.
        auto entry = nodes_.find(group.slots[i]->getId());
        if (entry != nodes_.end() && entry->second.node == group.slots[i]) {
            entry->second.slot = kept;
        }
        if (i != kept) {
            group.slots[kept] = std::move(group.slots[i]);
        }
        ++kept;
    }
    // The remaining slots keep their order. shrink_to_fit gives back the capacity the emptied
    // slots held.
    group.slots.resize(kept);
    group.slots.shrink_to_fit();
    group.empty = 0;
}

NodeMemory::NodeList NodeMemory::children(std::uint64_t parent) const {
    auto found = children_.find(parent);
    if (found == children_.end()) {
        return {};
    }
    NodeList list;
    // Reserves room for the filled slots only; empty slots are skipped below.
    list.reserve(found->second.slots.size() - found->second.empty);
    for (const NodePtr& slot : found->second.slots) {
        if (slot) {
            list.push_back(slot);
        }
    }
    return list;
}

std::size_t NodeMemory::childCount(std::uint64_t parent) const {
    auto found = children_.find(parent);
    return found != children_.end() ? found->second.slots.size() - found->second.empty : 0;
}

void NodeMemory::clear() {
    nodes_.clear();
    children_.clear();
}

// excess = size - allowance - 150000. With 190000 nodes and allowance 0, excess is 40000 > 37500,
// so the purge runs until excess <= -37500, that is, until 112500 nodes or fewer remain.
void NodeMemory::purge(std::int32_t& allowance,
                       const std::function<bool(const MutableNodeData&)>& keep) {
    // 64-bit: the allowance only grows, and the sum must not wrap.
    auto excess = [&] { return static_cast<std::int64_t>(size()) - allowance - kNominalSize; };
    if (excess() <= kBandHalfWidth) {
        return;
    }
    logAt("velmora::NodeMemory::purge", spdlog::level::debug,
          "Purging exceeding nodes from RAM: {} {} {}", size(), allowance, excess());

    // Deepest first, then the smaller id.
    auto deeperFirst = [](const NodePtr& x, const NodePtr& y) {
        if (x->getFullDepth() != y->getFullDepth()) {
            return x->getFullDepth() > y->getFullDepth();
        }
        return x->getId() < y->getId();
    };
    std::set<NodePtr, decltype(deeperFirst)> candidates(deeperFirst);
    for (const auto& [id, entry] : nodes_) {
        // Candidates are nodes with no group of their own (leaves in memory) that keep does not
        // name.
        if (children_.count(id) == 0 && !keep(*entry.node)) {
            candidates.insert(entry.node);
        }
    }

    while (excess() > -kBandHalfWidth && !candidates.empty()) {
        const std::int64_t before = excess();
        // The first candidate is the deepest one, with the smallest id among equals; its whole
        // sibling group is the unit dropped.
        const std::uint64_t parent = nodes_.at((*candidates.begin())->getId()).parent;
        // A parent id of 0 means there is no group above to drop. The allowance grows by 37500
        // instead, which raises the purge's threshold on later calls.
        if (parent == 0) {
            allowance += kBandHalfWidth;
            logAt("velmora::NodeMemory::purge", spdlog::level::warn,
                  "Unable to purge exceeding nodes. Allowing {} extra nodes.", allowance);
            break;
        }
        auto group = children_.find(parent);
        // Each filled slot is removed from nodes_ and from the candidates directly; the group
        // itself is erased below, so no slot bookkeeping is needed.
        for (const NodePtr& sibling : group->second.slots) {
            if (!sibling) {
                continue;
            }
            candidates.erase(sibling);
            nodes_.erase(sibling->getId());
        }
        children_.erase(group);
        auto parentEntry = nodes_.find(parent);
        if (parentEntry == nodes_.end()) {
            logAt("velmora::NodeMemory::purge", spdlog::level::err,
                  "Parent node should be in RAM: {}", parent);
        } else {
            // The parent no longer has children in memory, so it is now a leaf and may itself be
            // dropped on a later pass.
            parentEntry->second.node->setChildrenLoaded(false);
            if (!keep(*parentEntry->second.node)) {
                candidates.insert(parentEntry->second.node);
            }
        }
        // Stops the loop if a pass removed nothing, since the same candidate would otherwise be
        // picked forever.
        if (excess() == before) {
            logAt("velmora::NodeMemory::purge", spdlog::level::err,
                  "There was an error purging nodes from RAM");
            break;
        }
    }
    logAt("velmora::NodeMemory::purge", spdlog::level::debug, "Remaining nodes in RAM: {}", size());
}

}  // namespace velmora
