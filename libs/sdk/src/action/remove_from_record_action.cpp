/*
 * Deletes a node from inside a record's link session. withRecord checks the session and the
 * record, withChangeableNode fetches node id 2, and withChildKey prepares its key for the record;
 * only then is the delete request sent with the client id.
 */
#include "action/remove_from_record_action.h"

#include "api/api_manager.h"
#include "database/mutable_node_data.h"
#include "request/delete_node_request.h"

namespace velmora {

RemoveFromRecordAction::RemoveFromRecordAction(ApiManager* manager, TaskManager* taskManager,
                                               ActionListener* listener)
    : RecordSessionAction(manager, taskManager, listener, ActionType::REMOVE_FROM_RECORD) {}

void RemoveFromRecordAction::process(const Action& action) {
    withRecord(action, [this, action](std::shared_ptr<MutableNodeData> record) {
        withChangeableNode(action, [this, action, record](std::shared_ptr<MutableNodeData> node) {
            // Set before the key step, so a key failure still reports the node.
            action->setNode(node);
            withChildKey(action, node, record, [this, action] {
                sendRequest(action, std::make_shared<DeleteNodeRequest>(
                                        action, getManager()->getClientId()));
            });
        });
    });
}

}  // namespace velmora
