#pragma once
#include <functional>
#include <memory>

#include "action/cloud_node_action.h"

namespace velmora {

// The common part of the actions that work only inside a link session: an account session may
// not use them (Error 2), and those that change a record need the session's node to be one
// (Error 1 otherwise).
//
// Threads: the SDK loop.
class RecordSessionAction : public CloudNodeAction {
public:
    RecordSessionAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener,
                        ActionType type);

protected:
    // True, after ending the action with Error 2, when the session held is an account's.
    bool refuseAccount(const Action& action);
    // Runs `next` with the link session's record; ends the action with Error 2 in an account
    // session and with Error 1 when the session's node is not a record.
    void withRecord(const Action& action,
                    std::function<void(std::shared_ptr<MutableNodeData>)> next);
};

}  // namespace velmora
