#pragma once
#include "action/account_request_action.h"

namespace velmora {

// FORGOT_PASSWORD (3): starts the password recovery of the address in text 1 (sent
// lower-cased); the recovery id comes back in text 3. Needs no session.
class ForgotPasswordAction final : public AccountRequestAction {
public:
    ForgotPasswordAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    bool checkParameters(const Action& action) override;

protected:
    std::shared_ptr<NetworkRequest> makeRequest(const Action& action) override;
};

}  // namespace velmora
