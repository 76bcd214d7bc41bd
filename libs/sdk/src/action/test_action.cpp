/*
 * Sends the protocol self-test request through the account request path, with no session required.
 */
#include "action/test_action.h"

#include "request/test_request.h"

namespace velmora {

TestAction::TestAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
    : AccountRequestAction(manager, taskManager, listener, ActionType::TEST,
                           SessionRule::kNotRequired) {}

std::shared_ptr<NetworkRequest> TestAction::makeRequest(const Action& action) {
    return std::make_shared<TestRequest>(action);
}

}  // namespace velmora
