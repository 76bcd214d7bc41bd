/*
 * Gives ACCOUNT_INFO its one request, built from the action data. std::make_shared never yields
 * null, so AccountRequestAction::process always sends it and never ends this type with
 * kWrongParameters.
 */
#include "action/account_info_action.h"

#include "request/account_info_request.h"

namespace velmora {

AccountInfoAction::AccountInfoAction(ApiManager* manager, TaskManager* taskManager,
                                     ActionListener* listener)
    : AccountRequestAction(manager, taskManager, listener, ActionType::ACCOUNT_INFO,
                           SessionRule::kRequired) {}

std::shared_ptr<NetworkRequest> AccountInfoAction::makeRequest(const Action& action) {
    return std::make_shared<AccountInfoRequest>(action);
}

}  // namespace velmora
