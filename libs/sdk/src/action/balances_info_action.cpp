/*
 * Builds the BALANCES_INFO action, which needs a session. AccountRequestAction runs it, and
 * makeRequest adds only one step: a BalancesInfoRequest built from the action.
 */
#include "action/balances_info_action.h"

#include "request/balances_info_request.h"

namespace velmora {

BalancesInfoAction::BalancesInfoAction(ApiManager* manager, TaskManager* taskManager,
                                       ActionListener* listener)
    : AccountRequestAction(manager, taskManager, listener, ActionType::BALANCES_INFO,
                           SessionRule::kRequired) {}

std::shared_ptr<NetworkRequest> BalancesInfoAction::makeRequest(const Action& action) {
    return std::make_shared<BalancesInfoRequest>(action);
}

}  // namespace velmora
