#pragma once
#include "action/cloud_node_action.h"

namespace velmora {

// GET_ROOT (10): number 1 names a root (0 cloud drive, 1 backups, 2 recycle bin, 3 electronic
// register, 4 shared folders, 7 contacts) and the node becomes it, or stays empty when the
// account has no such root; 8 gives the node list of every root the account has, the contacts
// root last. Answered from the cache at once, without an error.
class GetRootAction final : public CloudNodeAction {
public:
    static constexpr std::int32_t kAllRoots = 8;

    GetRootAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;
};

}  // namespace velmora
