#pragma once
#include "action/account_request_action.h"

namespace velmora {

// USER_INFO (21): one user, by number (number 3, when not 0) or by address (text 1).
class UserInfoAction final : public AccountRequestAction {
public:
    UserInfoAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);

protected:
    std::shared_ptr<NetworkRequest> makeRequest(const Action& action) override;
};

}  // namespace velmora
