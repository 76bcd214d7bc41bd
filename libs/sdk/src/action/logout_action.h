#pragma once
#include "action/account_request_action.h"

namespace velmora {

// LOGOUT (84): ends the session on the server and locally, whatever the server answers.
class LogoutAction final : public AccountRequestAction {
public:
    LogoutAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);

protected:
    std::shared_ptr<NetworkRequest> makeRequest(const Action& action) override;
};

}  // namespace velmora
