/*
 * Shared steps for node actions. It vets cached nodes before a change, checks ancestry for moves
 * and copies, loads whole subtrees, and encrypts added, renamed or rekeyed nodes before the
 * request is sent. Each asynchronous step calls back through guard().wrap and either runs the
 * caller's next or ends the action. fail and succeed close runs that stop before sending.
 * continuing and openLinkNode serve actions that resume after an answer, and they end runs through
 * notifyFinish alone.
 */
#include "action/cloud_node_action.h"

#include "api/api_manager.h"
#include "cloud/cloud.h"
#include "database/encrypted_node_data.h"
#include "database/mutable_node_data.h"
#include "request/add_nodes_request.h"
#include "request/get_nodes_request.h"
#include "request/rename_node_request.h"
#include "request/request.h"
#include "transfer/request_callback.h"
#include "velmora/log_site.h"

namespace velmora {

CloudNodeAction::CloudNodeAction(ApiManager* manager, TaskManager* taskManager,
                                 ActionListener* listener, ActionType type)
    : ActionProcessor(manager, taskManager, listener),
      ActionRequestListener(this),
      type_(static_cast<std::int32_t>(type)) {}

Cloud& CloudNodeAction::cloud() const {
    return *getManager()->getCloud();
}

void CloudNodeAction::fail(const Action& action, Error error) {
    // fail stores the error and then reuses succeed, so a failed run reports processed and then
    // finish just as a successful one does; only the stored error tells them apart.
    action->setError(error);
    succeed(action);
}

void CloudNodeAction::succeed(const Action& action) {
    notifyProcessed(action);
    notifyFinish(action);
}

void CloudNodeAction::withChangeableNode(
    const Action& action, std::function<void(std::shared_ptr<MutableNodeData>)> next) {
    cloud().getNodeById(action->getNodeId2(),
                        guard().wrap([this, action, next](Cloud::NodePtr node) {
                            if (!node) {
                                fail(action, kNotFound);
                                return;
                            }
                            // The unknown case is checked first, so a missing id gives kNotFound
                            // and only an existing root gives kForbidden.
                            if (node->isRoot()) {
                                fail(action, kForbidden);
                                return;
                            }
                            next(std::move(node));
                        }));
}

void CloudNodeAction::withDestination(
    const Action& action, std::function<void(std::shared_ptr<MutableNodeData>)> next) {
    cloud().getNodeById(action->getNodeId3(),
                        guard().wrap([this, action, next](Cloud::NodePtr folder) {
                            if (!folder) {
                                fail(action, kNotFound);
                                return;
                            }
                            // Only a file is refused as a destination; any node that is not a file
                            // goes on to next.
                            if (folder->isFile()) {
                                fail(action, kWrongParameters);
                                return;
                            }
                            next(std::move(folder));
                        }));
}

void CloudNodeAction::whenOutside(const Action& action, std::uint64_t nodeId,
                                  std::uint64_t targetId, std::function<void()> next) {
    // For example, moving folder 10 into its grandchild 30 yields kInside and kForbidden, while
    // moving it into an unrelated folder 40 yields kOutside and next runs.
    cloud().getAncestry(nodeId, targetId,
                        guard().wrap([this, action, next](Cloud::Ancestry ancestry) {
                            switch (ancestry) {
                                case Cloud::Ancestry::kOutside:
                                    next();
                                    return;
                                case Cloud::Ancestry::kLoop:
                                    fail(action, kLoopDetected);
                                    return;
                                case Cloud::Ancestry::kInside:
                                // An unknown ancestor is refused like an inside target, because
                                // without the whole parent chain the target cannot be shown to lie
                                // outside.
                                case Cloud::Ancestry::kUnknownAncestor:
                                    fail(action, kForbidden);
                                    return;
                            }
                        }));
}

void CloudNodeAction::withWholeSubtree(const Action& action,
                                       const std::shared_ptr<MutableNodeData>& node,
                                       std::function<void()> next) {
    // A file has no subtree, so next runs at once and no request is sent.
    if (node->isFile()) {
        next();
        return;
    }
    // A load of its own: the action's fields keep its inputs and results. Without a level
    // count the answer holds the whole subtree.
    auto load = std::make_shared<MutableActionData>(ActionType::GET_NODE_TREE);
    load->setNodeId3(node->getId());
    // The load is sent straight to the manager with its own callback, not through sendRequest, so
    // its answer does not finish the action by itself.
    getManager()->sendRequest(
        std::make_shared<GetNodesRequest>(load),
        RequestCallback::make(getManager()->getLoop(),
                              guard().wrap([this, action, load, next](std::shared_ptr<Request>) {
                                  // Only the load's error is examined here; next then works from
                                  // the cache.
                                  if (!load->getError().isSuccess()) {
                                      logAt("velmora::CloudNodeAction::withWholeSubtree",
                                            spdlog::level::err,
                                            "[action][{}] Unable to load the subtree: {}",
                                            getName(), load->getErrorName());
                                      // The action fails with the load's own error rather than a
                                      // generic one, so the caller sees why the load failed.
                                      fail(action, load->getError());
                                      return;
                                  }
                                  next();
                              })));
}

void CloudNodeAction::sendAdded(const Action& action,
                                std::shared_ptr<std::vector<std::shared_ptr<MutableNodeData>>> nodes) {
    // The whole list is encrypted in one call, so a null result fails every node at once and no
    // partial add is sent.
    cloud().encryptNodeList(std::move(nodes), guard().wrap([this, action](auto encrypted) {
        if (!encrypted) {
            logAt("velmora::CloudNodeAction::sendAdded", spdlog::level::err,
                  "[action][{}] Unable to encrypt the new nodes", getName());
            fail(action, kCryptographicError);
            return;
        }
        sendRequest(action, std::make_shared<AddNodesRequest>(action, std::move(encrypted),
                                                              getManager()->getClientId()));
    }));
}

void CloudNodeAction::sendRenamed(const Action& action, std::shared_ptr<MutableNodeData> renamed) {
    cloud().encryptNode(renamed, guard().wrap([this, action, renamed](auto encrypted) {
        // Both the encrypted node and its attribute bytes must be present, because the rename
        // carries those attributes.
        if (!encrypted || !encrypted->getEncryptedAttributes()) {
            logAt("velmora::CloudNodeAction::sendRenamed", spdlog::level::err,
                  "[action][{}] Unable to encrypt the renamed node", getName());
            fail(action, kCryptographicError);
            return;
        }
        action->setKeyMaterial(key_slot::kEncryptedAttributes,
                               *encrypted->getEncryptedAttributes());
        // The unencrypted copy becomes the action's node, and this is what finishChange later
        // hands to the scheduler on success.
        action->setNode(renamed);
        sendRequest(action, std::make_shared<RenameNodeRequest>(
                                action, getManager()->getClientId(), renamed->getExtraNumber()));
    }));
}

void CloudNodeAction::withChildKey(const Action& action, std::shared_ptr<MutableNodeData> node,
                                   std::shared_ptr<MutableNodeData> parent,
                                   std::function<void()> next) {
    cloud().encryptChildKey(std::move(node), std::move(parent),
                            guard().wrap([this, action, next](std::uint64_t filesystem,
                                                              std::unique_ptr<Cloud::Bytes> key) {
                                if (!key) {
                                    logAt("velmora::CloudNodeAction::withChildKey",
                                          spdlog::level::err, "Unable to encrypt child key");
                                    fail(action, kCryptographicError);
                                    return;
                                }
                                // The file system id is carried in the mode as an int64, so id 7
                                // becomes mode 7.
                                action->setMode(static_cast<std::int64_t>(filesystem));
                                action->setKeyMaterial(key_slot::kChildKey, std::move(*key));
                                next();
                            }));
}

ActionProcessor::Action CloudNodeAction::continuing(const std::shared_ptr<Request>& request) {
    auto action = request->getActionData();
    // A failed request finishes its action here, so callers only need to test for null and never
    // finish the action twice.
    if (action && !action->getError().isSuccess()) {
        notifyFinish(action);
        return nullptr;
    }
    return action;
}

void CloudNodeAction::openLinkNode(const Action& action, std::int32_t type,
                                   std::function<void(std::shared_ptr<MutableNodeData>)> next) {
    auto node = std::make_shared<MutableNodeData>();
    node->setId(action->getNodeId2());
    node->setType(type);
    node->setSize(action->getFileSize());
    const auto* key = action->getKeyMaterial(key_slot::kKey);
    if (key != nullptr) {
        node->setKey(key->data(), key->size());
    }
    cloud().decryptAttributes(action->getCryptoScheme(),
                              action->getKeyMaterial(key_slot::kAttributes), node,
                              guard().wrap([this, action, node, next](bool decrypted) {
                                  // This path reports only finish, not processed, unlike fail.
                                  if (!decrypted) {
                                      action->setError(kCryptographicError);
                                      notifyFinish(action);
                                      return;
                                  }
                                  next(node);
                              }));
}

std::shared_ptr<NodeList> CloudNodeAction::asNodeList(
    const std::shared_ptr<std::vector<std::shared_ptr<MutableNodeData>>>& nodes) {
    // Null stays distinct from empty: an empty vector gives an empty NodeList, while null gives
    // null.
    if (!nodes) {
        return nullptr;
    }
    return std::make_shared<NodeList>(nodes->begin(), nodes->end());
}

}  // namespace velmora
