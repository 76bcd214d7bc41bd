#pragma once
#include <functional>
#include <memory>

#include "action/cloud_node_action.h"

namespace velmora {

// The common part of the three actions that keep the user's contacts in the node tree: contacts
// (kNodeContact) under the contacts root, and under each contact its outboxes (47) and sent records
// (44). Added nodes are encrypted for their parent and sent like any new node; renames and
// removals go out exactly as the node actions send them.
//
// Threads: the SDK loop, where the cache and the crypto manager call back.
class ContactNodeAction : public CloudNodeAction {
public:
    using CloudNodeAction::CloudNodeAction;

protected:
    // Runs `next` with the contacts root. An account whose cache has none (it was never
    // created) ends with Error kNotFound: nothing is ever made under a missing parent.
    void withContactsRoot(const Action& action,
                          std::function<void(std::shared_ptr<MutableNodeData>)> next);
    // Runs `next` with the cached node id 2 when it has `type`: Error kNotFound when it is unknown,
    // kWrongParameters when it is of another type.
    void withNodeOfType(const Action& action, std::int32_t type,
                        std::function<void(std::shared_ptr<MutableNodeData>)> next);
    // Gives `node` the name text 5; its extra number goes along unchanged.
    void rename(const Action& action, const std::shared_ptr<MutableNodeData>& node);
    // Deletes `node` for good, its key wrapped for `parent`.
    void remove(const Action& action, std::shared_ptr<MutableNodeData> node,
                std::shared_ptr<MutableNodeData> parent);
    // Ends the action with `node` and Error kAlreadyExists when `matches` accepts one of the
    // children of `parentId`; otherwise runs `next`. Error kNotFound when the children cannot be
    // read.
    void unlessChild(const Action& action, std::uint64_t parentId,
                     std::function<bool(const MutableNodeData&)> matches,
                     std::function<void()> next);
    // Sends `node`, a new child of `parentId`.
    void add(const Action& action, std::uint64_t parentId, std::shared_ptr<MutableNodeData> node);
};

}  // namespace velmora
