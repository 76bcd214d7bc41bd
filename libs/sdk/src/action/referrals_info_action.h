#pragma once
#include "action/account_request_action.h"

namespace velmora {

// REFERRALS_INFO (88): the people the user referred: creation times in the id list, addresses
// in the text list.
class ReferralsInfoAction final : public AccountRequestAction {
public:
    ReferralsInfoAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);

protected:
    std::shared_ptr<NetworkRequest> makeRequest(const Action& action) override;
};

}  // namespace velmora
