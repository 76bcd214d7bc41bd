/*
 * Builds an inbox node under the electronic register root from the action's texts and sends it as
 * a one-node list through sendAdded. The action records that list and the root's id as node id 3.
 */
#include "action/create_inbox_action.h"

#include "cloud/cloud.h"
#include "database/mutable_node_data.h"

namespace velmora {

CreateInboxAction::CreateInboxAction(ApiManager* manager, TaskManager* taskManager,
                                     ActionListener* listener)
    : CloudNodeAction(manager, taskManager, listener, ActionType::CREATE_INBOX) {}

void CreateInboxAction::process(const Action& action) {
    const auto registerRoot = cloud().getRoot(kNodeElectronicRegister);
    // The register root is read from the cache at once; without it nothing is built.
    if (!registerRoot) {
        fail(action, kNotFound);
        return;
    }
    action->setNodeId3(registerRoot->getId());
    auto inbox = std::make_shared<MutableNodeData>();
    inbox->setType(kNodeInbox);
    inbox->setName(action->getText5String());
    inbox->setParent(registerRoot->getId());
    // The inbox message is set only when text 3 is set; otherwise the node is sent without one.
    if (action->getText3() != nullptr) {
        inbox->setInboxMessage(action->getText3String());
    }
    auto nodes = std::make_shared<Cloud::NodeList>();
    nodes->push_back(std::move(inbox));
    // The action keeps the list it sends, so the caller sees the inbox that went out.
    action->setNodes(asNodeList(nodes));
    sendAdded(action, std::move(nodes));
}

}  // namespace velmora
