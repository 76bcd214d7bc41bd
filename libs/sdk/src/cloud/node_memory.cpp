#include "cloud/node_memory.h"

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
    if (nodes_.count(id) != 0) {
        return false;
    }
    const std::uint64_t parent = node->getParent();
    ChildList& siblings = children_[parent];
    auto position = siblings.insert(siblings.end(), node);
    nodes_.emplace(id, Entry{std::move(node), parent, position});
    return true;
}

NodeMemory::NodePtr NodeMemory::erase(std::uint64_t id) {
    auto found = nodes_.find(id);
    if (found == nodes_.end()) {
        return nullptr;
    }
    NodePtr node = std::move(found->second.node);
    auto siblings = children_.find(found->second.parent);
    siblings->second.erase(found->second.position);
    if (siblings->second.empty()) {
        children_.erase(siblings);
    }
    nodes_.erase(found);
    return node;
}

NodeMemory::NodeList NodeMemory::children(std::uint64_t parent) const {
    auto found = children_.find(parent);
    if (found == children_.end()) {
        return {};
    }
    return NodeList(found->second.begin(), found->second.end());
}

std::size_t NodeMemory::childCount(std::uint64_t parent) const {
    auto found = children_.find(parent);
    return found != children_.end() ? found->second.size() : 0;
}

void NodeMemory::clear() {
    nodes_.clear();
    children_.clear();
}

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
        if (children_.count(id) == 0 && !keep(*entry.node)) {
            candidates.insert(entry.node);
        }
    }

    while (excess() > -kBandHalfWidth && !candidates.empty()) {
        const std::int64_t before = excess();
        const std::uint64_t parent = nodes_.at((*candidates.begin())->getId()).parent;
        if (parent == 0) {
            allowance += kBandHalfWidth;
            logAt("velmora::NodeMemory::purge", spdlog::level::warn,
                  "Unable to purge exceeding nodes. Allowing {} extra nodes.", allowance);
            break;
        }
        auto group = children_.find(parent);
        for (const NodePtr& sibling : group->second) {
            candidates.erase(sibling);
            nodes_.erase(sibling->getId());
        }
        children_.erase(group);
        auto parentEntry = nodes_.find(parent);
        if (parentEntry == nodes_.end()) {
            logAt("velmora::NodeMemory::purge", spdlog::level::err,
                  "Parent node should be in RAM: {}", parent);
        } else {
            parentEntry->second.node->setChildrenLoaded(false);
            if (!keep(*parentEntry->second.node)) {
                candidates.insert(parentEntry->second.node);
            }
        }
        if (excess() == before) {
            logAt("velmora::NodeMemory::purge", spdlog::level::err,
                  "There was an error purging nodes from RAM");
            break;
        }
    }
    logAt("velmora::NodeMemory::purge", spdlog::level::debug, "Remaining nodes in RAM: {}", size());
}

}  // namespace velmora
