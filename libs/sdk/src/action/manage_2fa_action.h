#pragma once
#include "action/account_request_action.h"

namespace velmora {

// MANAGE_2FA (7): two-factor operation number 1 (1, 2 or 3) with the code in number 3;
// operation 1 returns the set-up link in text 3.
class Manage2faAction final : public AccountRequestAction {
public:
    Manage2faAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    bool checkParameters(const Action& action) override;

protected:
    std::shared_ptr<NetworkRequest> makeRequest(const Action& action) override;
};

}  // namespace velmora
