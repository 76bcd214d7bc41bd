#pragma once
#include "action/account_request_action.h"

namespace velmora {

// NEW_SESSION (86): a further session of the logged-in user (in account node id 1, when set)
// for another device: its session text in text 4; the manager's own session stays.
class NewSessionAction final : public AccountRequestAction {
public:
    NewSessionAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);

protected:
    std::shared_ptr<NetworkRequest> makeRequest(const Action& action) override;
};

}  // namespace velmora
