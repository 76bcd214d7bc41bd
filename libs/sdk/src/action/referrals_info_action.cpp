/*
 * Declares REFERRALS_INFO as an account request that needs a logged-in session; makeRequest only
 * wraps the action in a ReferralsInfoRequest.
 */
#include "action/referrals_info_action.h"

#include "request/referrals_info_request.h"

namespace velmora {

ReferralsInfoAction::ReferralsInfoAction(ApiManager* manager, TaskManager* taskManager,
                                         ActionListener* listener)
    : AccountRequestAction(manager, taskManager, listener, ActionType::REFERRALS_INFO,
                           SessionRule::kRequired) {}

std::shared_ptr<NetworkRequest> ReferralsInfoAction::makeRequest(const Action& action) {
    return std::make_shared<ReferralsInfoRequest>(action);
}

}  // namespace velmora
