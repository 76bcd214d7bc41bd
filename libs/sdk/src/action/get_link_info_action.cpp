/*
 * Opens a file or folder link without a session. process splits the link text into handle, key and
 * type, stores them on the action and sends a download request. finished then builds the node
 * through openLinkNode, adds any metadata, copies the name to text 5 and reports.
 */
#include "action/get_link_info_action.h"

#include "action/share_link.h"
#include "database/mutable_node_data.h"
#include "request/download_request.h"

namespace velmora {

GetLinkInfoAction::GetLinkInfoAction(ApiManager* manager, TaskManager* taskManager,
                                     ActionListener* listener)
    : CloudNodeAction(manager, taskManager, listener, ActionType::GET_LINK_INFO) {}

void GetLinkInfoAction::process(const Action& action) {
    // Yields nothing for text that is not a share link, which ends the action with
    // kWrongParameters before any request.
    const auto link = parseShareLink(action->getText7String());
    if (!link) {
        fail(action, kWrongParameters);
        return;
    }
    // These are set before the request is made from the action, so the request built below sees
    // them.
    action->setKeyMaterial(key_slot::kPublicHandle, link->handle);
    action->setKeyMaterial(key_slot::kKey, link->key);
    // Number 1 keeps the link's type through to finished, where openLinkNode receives it.
    action->setNumber1(link->type);
    sendRequest(action, std::make_shared<DownloadRequest>(action));
}

void GetLinkInfoAction::finished(std::shared_ptr<Request> request) {
    // When continuing gives no action, nothing more is done and no finish is reported here.
    auto action = continuing(request);
    if (!action) {
        return;
    }
    // Number 1 still holds the type the link names, whatever the service answered.
    openLinkNode(action, action->getNumber1(), [this, action](std::shared_ptr<MutableNodeData> node) {
        // Metadata is optional: the node gets it only when the action holds material in that slot.
        if (const auto* metadata = action->getKeyMaterial(key_slot::kMetadata)) {
            node->setMetadata(metadata->data(), metadata->size());
        }
        // The name is read before the node is moved into the action, because the moved-from
        // pointer is empty afterwards.
        action->setText5(node->getName());
        action->setNode(std::move(node));
        notifyFinish(action);
    });
}

}  // namespace velmora
