#pragma once
#include <functional>
#include <memory>

#include "action/cloud_node_action.h"

namespace velmora {

// The common part of the actions that work only inside a link session: an account session may
// not use them (Error kForbidden), and those that change a record need the session's node to be one
// (Error kNotFound otherwise).
//
// Threads: the SDK loop.
class RecordSessionAction : public CloudNodeAction {
public:
    RecordSessionAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener,
                        ActionType type);

protected:
    // True, after ending the action with Error kForbidden, when the session held is an account's.
    bool refuseAccount(const Action& action);
    // Runs `next` with the link session's record; ends the action with Error kForbidden in an
    // account session and with Error kNotFound when the session's node is not a record.
    void withRecord(const Action& action,
                    std::function<void(std::shared_ptr<MutableNodeData>)> next);
};

}  // namespace velmora
