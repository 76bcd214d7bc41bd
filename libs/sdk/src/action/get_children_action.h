#pragma once
#include <memory>

#include "action/cloud_node_action.h"

namespace velmora {

// GET_CHILDREN (11): the children of the folder node id 3 (number 1: 0 all, 1 files only, 2 all but
// files; number 3: the order code), with the folder as the node. A folder whose children are not
// all in the cache has them loaded first (one level); the list comes from the cache in any case.
// Error kNotFound for an unknown folder, kWrongParameters for a file, kUnknownError when no list
// comes back.
class GetChildrenAction final : public CloudNodeAction {
public:
    GetChildrenAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;
    // After the load: a failed one ends the action, otherwise the listing follows.
    void finished(std::shared_ptr<Request> request) override;

private:
    // Lists the children into the node list (error kUnknownError without a list), then finishes.
    void list(const Action& action);
};

}  // namespace velmora
