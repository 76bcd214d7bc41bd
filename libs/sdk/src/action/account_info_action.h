#pragma once
#include "action/account_request_action.h"

namespace velmora {

// ACCOUNT_INFO (22): the current account's information and users; refreshes the cached
// account record.
class AccountInfoAction final : public AccountRequestAction {
public:
    AccountInfoAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);

protected:
    std::shared_ptr<NetworkRequest> makeRequest(const Action& action) override;
};

}  // namespace velmora
