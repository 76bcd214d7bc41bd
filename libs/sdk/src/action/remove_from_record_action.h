#pragma once
#include "action/record_session_action.h"

namespace velmora {

// REMOVE_FROM_RECORD (71), inside a record's link session: deletes the node id 2 (a file the
// record holds), its key wrapped for the record; the node becomes the action's node. Error 2
// in an account session or for a root, 1 without a record or for an unknown node, 4 when the
// key cannot be wrapped.
class RemoveFromRecordAction final : public RecordSessionAction {
public:
    RemoveFromRecordAction(ApiManager* manager, TaskManager* taskManager,
                           ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override { return action->getNodeId2() != 0; }
};

}  // namespace velmora
