#pragma once
#include "action/cloud_node_action.h"

namespace velmora {

// GET_RECORD_INFO (72): reads the record behind the record link text 7 without a session: the
// record, opened with the link's key, becomes the node, its files the node list, its target inbox
// text 5; text 3 holds the link's handle text. Error kWrongParameters for a link of another form;
// the answer's errors as the request sets them.
class GetRecordInfoAction final : public CloudNodeAction {
public:
    GetRecordInfoAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override { return action->getText7() != nullptr; }
    bool requiresSession(const Action&) override { return false; }
};

}  // namespace velmora
