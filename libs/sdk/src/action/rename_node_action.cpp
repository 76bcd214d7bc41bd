#include "action/rename_node_action.h"

#include "api/api_manager.h"
#include "cloud/cloud.h"
#include "database/encrypted_node_data.h"
#include "database/mutable_node_data.h"
#include "request/rename_node_request.h"
#include "velmora/log_site.h"

namespace velmora {

RenameNodeAction::RenameNodeAction(ApiManager* manager, TaskManager* taskManager,
                                   ActionListener* listener)
    : CloudNodeAction(manager, taskManager, listener, ActionType::RENAME_NODE) {}

bool RenameNodeAction::checkParameters(const Action& action) {
    return action->getNodeId2() != 0 && action->getText5() != nullptr;
}

void RenameNodeAction::process(const Action& action) {
    withChangeableNode(action, [this, action](Cloud::NodePtr node) {
        if (!node->hasOwnName()) {
            fail(action, kCryptographicError);
            return;
        }
        auto renamed = std::make_shared<MutableNodeData>(*node);
        renamed->setName(action->getText5String());
        cloud().encryptNode(renamed, [this, action, renamed](auto encrypted) {
            if (!encrypted || !encrypted->getEncryptedAttributes()) {
                logAt("velmora::RenameNodeAction::process", spdlog::level::err,
                      "[action][{}] Unable to encrypt the renamed node", getName());
                fail(action, kCryptographicError);
                return;
            }
            action->setKeyMaterial(key_slot::kEncryptedAttributes,
                                   *encrypted->getEncryptedAttributes());
            action->setNode(renamed);
            sendRequest(action, std::make_shared<RenameNodeRequest>(
                                    action, getManager()->getClientId()));
        });
    });
}

}  // namespace velmora
