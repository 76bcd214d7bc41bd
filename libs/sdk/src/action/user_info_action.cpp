/*
 * Builds a UserInfoRequest from the action. The base account request flow sends it and runs only
 * with a session (SessionRule::kRequired).
 */
#include "action/user_info_action.h"

#include "request/user_info_request.h"

namespace velmora {

UserInfoAction::UserInfoAction(ApiManager* manager, TaskManager* taskManager,
                               ActionListener* listener)
    : AccountRequestAction(manager, taskManager, listener, ActionType::USER_INFO,
                           SessionRule::kRequired) {}

std::shared_ptr<NetworkRequest> UserInfoAction::makeRequest(const Action& action) {
    return std::make_shared<UserInfoRequest>(action);
}

}  // namespace velmora
