#pragma once
#include "action/cloud_node_action.h"

namespace velmora {

// SET_RECORD_STATUS (73): gives the record node id 2 the status number 1 (0 or 1), sent as the
// record's extra number; the answer updates the cache. Error kNotFound for an unknown node,
// kWrongParameters for a node that is not a record.
class SetRecordStatusAction final : public CloudNodeAction {
public:
    SetRecordStatusAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override {
        return action->getNodeId2() != 0 && action->getNumber1() >= 0 && action->getNumber1() <= 1;
    }
};

}  // namespace velmora
