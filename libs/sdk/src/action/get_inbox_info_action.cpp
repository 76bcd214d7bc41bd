/*
 * Fetches an inbox's information from an inbox link. process parses the link text into a public
 * handle and an optional key, stores them as key material and sends a download request marked as
 * an inbox. finished stores the answer with the manager and sets the inbox as the node. It opens
 * the inbox through openLinkNode when a key was given; otherwise it builds a bare node from the
 * answer's id and size.
 */
#include "action/get_inbox_info_action.h"

#include "action/link_text.h"
#include "api/api_manager.h"
#include "database/mutable_node_data.h"
#include "request/download_request.h"

namespace velmora {

GetInboxInfoAction::GetInboxInfoAction(ApiManager* manager, TaskManager* taskManager,
                                       ActionListener* listener)
    : CloudNodeAction(manager, taskManager, listener, ActionType::GET_INBOX_INFO) {}

void GetInboxInfoAction::process(const Action& action) {
    const auto link = LinkText::parse(action->getText7String(), "/inbox/",
                                      LinkText::Handle::kPublic, LinkText::Key::kOptional);
    if (!link) {
        fail(action, kWrongParameters);
        return;
    }
    action->setKeyMaterial(key_slot::kPublicHandle, link->handle);
    if (!link->key.empty()) {
        action->setKeyMaterial(key_slot::kKey, link->key);
    }
    // Number 1 tells the shared download request that an inbox, not a file or folder, is wanted.
    action->setNumber1(kNodeInbox);
    sendRequest(action, std::make_shared<DownloadRequest>(action));
}

void GetInboxInfoAction::finished(std::shared_ptr<Request> request) {
    auto action = continuing(request);
    if (!action) {
        return;
    }
    // Both branches end here, so the answer is stored and the action finished the same way
    // whichever way the node was obtained.
    auto keep = [this, action](std::shared_ptr<MutableNodeData> inbox) {
        getManager()->storeInboxInfo(action->getText7String(), action);
        action->setNode(std::move(inbox));
        notifyFinish(action);
    };
    if (action->getKeyMaterial(key_slot::kKey) != nullptr) {
        openLinkNode(action, kNodeInbox, keep);
        return;
    }
    // A link without a key (the electronic register's) shows the inbox without its name.
    auto inbox = std::make_shared<MutableNodeData>();
    inbox->setId(action->getNodeId2());
    inbox->setType(kNodeInbox);
    inbox->setSize(action->getFileSize());
    keep(std::move(inbox));
}

}  // namespace velmora
