#pragma once
#include "action/account_request_action.h"

namespace velmora {

// CURRENT_EMAIL (85): the logged-in user's address in text 1; Error kNotFound when the session
// holds none. Nothing is sent.
class CurrentEmailAction final : public AccountRequestAction {
public:
    CurrentEmailAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
};

}  // namespace velmora
