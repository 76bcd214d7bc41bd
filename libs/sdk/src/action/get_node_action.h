#pragma once
#include <memory>

#include "action/cloud_node_action.h"

namespace velmora {

// GET_NODE (12): the node with id node id 2, or else the node that the reference text 3 names (a
// path from a root prefix such as "/" or "//bin/"). When the cache holds only the start of a
// reference, the deepest folder found is loaded with as many levels as the rest names and the rest
// is resolved below it. Error kNotFound for an unknown node, kUnknownError for a reference that
// resolves to nothing at all.
class GetNodeAction final : public CloudNodeAction {
public:
    GetNodeAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;
    // After the load: the rest of the reference (text 3) below node id 3.
    void finished(std::shared_ptr<Request> request) override;

private:
    void resolve(const Action& action);
};

}  // namespace velmora
