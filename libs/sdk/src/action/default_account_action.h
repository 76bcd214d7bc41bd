#pragma once
#include "action/account_request_action.h"

namespace velmora {

// DEFAULT_ACCOUNT (93): makes account node id 1 the one the user enters by default.
class DefaultAccountAction final : public AccountRequestAction {
public:
    DefaultAccountAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    bool checkParameters(const Action& action) override;

protected:
    std::shared_ptr<NetworkRequest> makeRequest(const Action& action) override;
};

}  // namespace velmora
