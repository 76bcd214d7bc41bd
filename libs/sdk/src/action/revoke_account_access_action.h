#pragma once
#include "action/account_request_action.h"

namespace velmora {

// REVOKE_ACCOUNT_ACCESS (94): takes the access of the user id (0: the logged-in user) to the
// account away; revoking the logged-in user ends the session locally as well.
class RevokeAccountAccessAction final : public AccountRequestAction {
public:
    RevokeAccountAccessAction(ApiManager* manager, TaskManager* taskManager,
                              ActionListener* listener);

protected:
    std::shared_ptr<NetworkRequest> makeRequest(const Action& action) override;
};

}  // namespace velmora
