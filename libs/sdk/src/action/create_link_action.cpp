/*
 * Makes a share link in one of three ways, chosen by the target's type. The register root's link
 * is requested directly with no key. A file or inbox puts its own key on the action and requests
 * the link. A folder is first copied under the shared-folders root through sendAdded, and finished
 * then requests the link for that copy with the copy's key.
 */
#include "action/create_link_action.h"

#include "api/api_manager.h"
#include "cloud/cloud.h"
#include "database/mutable_node_data.h"
#include "request/create_link_request.h"

namespace velmora {

CreateLinkAction::CreateLinkAction(ApiManager* manager, TaskManager* taskManager,
                                   ActionListener* listener)
    : CloudNodeAction(manager, taskManager, listener, ActionType::CREATE_LINK) {}

void CreateLinkAction::process(const Action& action) {
    // With the register flag set, node id 2 is replaced by the register root's id before the
    // lookup, whatever it held.
    if (action->getValue3() != 0) {
        const auto registerRoot = cloud().getRoot(kNodeElectronicRegister);
        if (!registerRoot) {
            fail(action, kNotFound);
            return;
        }
        action->setNodeId2(registerRoot->getId());
    }
    cloud().getNodeById(action->getNodeId2(), guard().wrap([this, action](Cloud::NodePtr node) {
        if (!node) {
            fail(action, kNotFound);
            return;
        }
        const std::int32_t type = node->getType();
        // The register is handled before the type and key checks, so its link is requested with no
        // key on the action.
        if (type == kNodeElectronicRegister) {
            action->setNode(node);
            sendRequest(action, std::make_shared<CreateLinkRequest>(action));
            return;
        }
        if (type != kNodeFile && type != kNodeFolder && type != kNodeInbox) {
            fail(action, kWrongParameters);
            return;
        }
        // A file, folder or inbox without a key cannot be shared, so the action ends before any
        // request or copy.
        if (node->getKey() == nullptr) {
            fail(action, kCryptographicError);
            return;
        }
        // Number 1 carries the node's type into the request that follows.
        action->setNumber1(type);
        if (type == kNodeFolder) {
            shareFolder(action, std::move(node));
            return;
        }
        action->setNode(node);
        action->setKeyMaterial(key_slot::kKey, *node->getKey());
        sendRequest(action, std::make_shared<CreateLinkRequest>(action));
    }));
}

void CreateLinkAction::shareFolder(const Action& action, std::shared_ptr<MutableNodeData> folder) {
    const auto sharedRoot = cloud().getRoot(kNodeSharedFolders);
    if (!sharedRoot) {
        fail(action, kNotFound);
        return;
    }
    action->setNodeId3(sharedRoot->getId());
    // The subtree is loaded first; only then is the folder shared under the shared-folders root,
    // which is also node id 3.
    withWholeSubtree(action, folder, [this, action, folder, sharedRoot] {
        cloud().shareNode(folder->getId(), sharedRoot->getId(),
                          guard().wrap([this, action](auto nodes) {
                              // An empty list counts as failure as much as a missing one, since no
                              // copy would exist to link to.
                              if (!nodes || nodes->empty()) {
                                  fail(action, kNotFound);
                                  return;
                              }
                              // sendAdded encrypts the copy and the folders under it with fresh
                              // keys.
                              sendAdded(action, std::move(nodes));
                          }));
    });
}

void CreateLinkAction::finished(std::shared_ptr<Request> request) {
    // continuing yields no action when the request is not to be carried on, and then nothing more
    // happens here.
    auto action = continuing(request);
    if (!action) {
        return;
    }
    // Only the answer that added a folder's copy has a second step; the link's own answer ends
    // the action, whatever the caller left in its fields.
    if (request->getKind() != RequestKind::AddNodes) {
        notifyFinish(action);
        return;
    }
    // The copy of the folder has just been added: the link is made for it.
    const auto copy = action->getNode();
    // Without the copy or its key the link cannot be made, so the action ends with
    // kCryptographicError and no link request is sent.
    if (!copy || copy->getKey() == nullptr) {
        action->setError(kCryptographicError);
        notifyFinish(action);
        return;
    }
    action->setKeyMaterial(key_slot::kKey, *copy->getKey());
    action->setNodeId2(copy->getId());
    // The link request is sent directly through the manager with this action as listener, so its
    // answer comes back to finished and ends the action there.
    getManager()->sendRequest(std::make_shared<CreateLinkRequest>(action), this);
}

}  // namespace velmora
