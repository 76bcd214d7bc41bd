#pragma once
#include "action/account_request_action.h"

namespace velmora {

// TEST (0): the protocol self-test; the test's result is the action's Error. Needs no session.
class TestAction final : public AccountRequestAction {
public:
    TestAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);

protected:
    std::shared_ptr<NetworkRequest> makeRequest(const Action& action) override;
};

}  // namespace velmora
