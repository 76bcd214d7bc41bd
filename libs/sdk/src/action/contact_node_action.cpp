/*
 * Shared steps for the contact actions, each ending the action through fail or handing control on.
 * The lookups (contacts root, node of a type, no matching child) stop with an error or call their
 * `next`. The senders (rename, remove, add) pass a prepared node to the base class's send paths.
 * The asynchronous cache callbacks are wrapped by guard(). After a failure, `next` is not called.
 */
#include "action/contact_node_action.h"

#include "api/api_manager.h"
#include "cloud/cloud.h"
#include "database/mutable_node_data.h"
#include "request/delete_node_request.h"
#include "velmora/log_site.h"

namespace velmora {

void ContactNodeAction::withContactsRoot(
    const Action& action, std::function<void(std::shared_ptr<MutableNodeData>)> next) {
    // The root comes straight from the cache with no callback, so a missing root ends the action
    // before any request or lookup starts.
    auto root = cloud().getRoot(kNodeContacts);
    if (!root) {
        logAt("velmora::ContactNodeAction::withContactsRoot", spdlog::level::err,
              "[action][{}] The account has no contacts root", getName());
        fail(action, kNotFound);
        return;
    }
    next(std::move(root));
}

void ContactNodeAction::withNodeOfType(const Action& action, std::int32_t type,
                                       std::function<void(std::shared_ptr<MutableNodeData>)> next) {
    // The node is always looked up by node id 2 of the action; the result arrives later through
    // the wrapped callback.
    cloud().getNodeById(action->getNodeId2(),
                        guard().wrap([this, action, type, next](Cloud::NodePtr node) {
                            if (!node) {
                                fail(action, kNotFound);
                                return;
                            }
                            // The type is checked only after the node is known, so an unknown id
                            // gives kNotFound and never kWrongParameters.
                            if (node->getType() != type) {
                                fail(action, kWrongParameters);
                                return;
                            }
                            next(std::move(node));
                        }));
}

void ContactNodeAction::rename(const Action& action, const std::shared_ptr<MutableNodeData>& node) {
    // The new name is set on a copy, so the node passed in keeps its old name; only the copy goes
    // to sendRenamed.
    auto renamed = std::make_shared<MutableNodeData>(*node);
    renamed->setName(action->getText5String());
    sendRenamed(action, std::move(renamed));
}

void ContactNodeAction::remove(const Action& action, std::shared_ptr<MutableNodeData> node,
                               std::shared_ptr<MutableNodeData> parent) {
    // The node is put on the action before the key step, so it is there when the delete request is
    // built from the action.
    action->setNode(node);
    withChildKey(action, std::move(node), std::move(parent), [this, action] {
        sendRequest(action,
                    std::make_shared<DeleteNodeRequest>(action, getManager()->getClientId()));
    });
}

void ContactNodeAction::unlessChild(const Action& action, std::uint64_t parentId,
                                    std::function<bool(const MutableNodeData&)> matches,
                                    std::function<void()> next) {
    cloud().getChildNodes(parentId, 0, guard().wrap([this, action, matches, next](auto children) {
        // Only a missing list is an error: an empty list has no match and runs `next`.
        if (!children) {
            fail(action, kNotFound);
            return;
        }
        for (const auto& child : *children) {
            // Null entries are skipped, and the first match ends the loop; it becomes the action's
            // node so the caller learns which child already exists.
            if (child && matches(*child)) {
                action->setNode(child);
                fail(action, kAlreadyExists);
                return;
            }
        }
        next();
    }));
}

void ContactNodeAction::add(const Action& action, std::uint64_t parentId,
                            std::shared_ptr<MutableNodeData> node) {
    // The node and the action both record the parent, and the node is sent alone in a list of one.
    node->setParent(parentId);
    action->setNodeId3(parentId);
    sendAdded(action,
              std::make_shared<std::vector<std::shared_ptr<MutableNodeData>>>(1, std::move(node)));
}

}  // namespace velmora
