#pragma once
#include "action/account_request_action.h"

namespace velmora {

// SESSION_INFO (80): the user's active and inactive sessions.
class SessionInfoAction final : public AccountRequestAction {
public:
    SessionInfoAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);

protected:
    std::shared_ptr<NetworkRequest> makeRequest(const Action& action) override;
};

}  // namespace velmora
