#pragma once
#include "action/account_request_action.h"

namespace velmora {

// VERIFY_EMAIL (2): announces a new user's address (text 1, sent lower-cased) and names (texts 5
// and 6); the registration id comes back in text 3. Needs no session.
class VerifyEmailAction final : public AccountRequestAction {
public:
    VerifyEmailAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    bool checkParameters(const Action& action) override;

protected:
    std::shared_ptr<NetworkRequest> makeRequest(const Action& action) override;
};

}  // namespace velmora
