#pragma once
#include "action/record_session_action.h"

namespace velmora {

// REMOVE_FROM_RECORD (71), inside a record's link session: deletes the node id 2 (a file the record
// holds), its key wrapped for the record; the node becomes the action's node. Error kForbidden in
// an account session or for a root, kNotFound without a record or for an unknown node,
// kCryptographicError when the key cannot be wrapped.
class RemoveFromRecordAction final : public RecordSessionAction {
public:
    RemoveFromRecordAction(ApiManager* manager, TaskManager* taskManager,
                           ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override { return action->getNodeId2() != 0; }
};

}  // namespace velmora
