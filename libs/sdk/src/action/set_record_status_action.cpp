/*
 * Changes only a record's status. The node named by node id 2 is looked up in the cloud cache and
 * its type is checked. A rename node request is then sent that carries the action's number 1 and
 * no attributes.
 */
#include "action/set_record_status_action.h"

#include "api/api_manager.h"
#include "cloud/cloud.h"
#include "database/mutable_node_data.h"
#include "request/rename_node_request.h"

namespace velmora {

SetRecordStatusAction::SetRecordStatusAction(ApiManager* manager, TaskManager* taskManager,
                                             ActionListener* listener)
    : CloudNodeAction(manager, taskManager, listener, ActionType::SET_RECORD_STATUS) {}

void SetRecordStatusAction::process(const Action& action) {
    cloud().getNodeById(action->getNodeId2(), guard().wrap([this, action](Cloud::NodePtr node) {
        if (!node) {
            fail(action, kNotFound);
            return;
        }
        // Only record nodes carry this status, so any other node type is refused before a request
        // is built.
        if (node->getType() != kNodeRecord) {
            fail(action, kWrongParameters);
            return;
        }
        // No attributes: the record keeps its contents, only the extra number changes.
        action->clearKeyMaterial(key_slot::kEncryptedAttributes);
        sendRequest(action,
                    std::make_shared<RenameNodeRequest>(action, getManager()->getClientId()));
    }));
}

}  // namespace velmora
