#pragma once
#include "action/account_request_action.h"

namespace velmora {

// ADD_CONTACT (1): adds the user with the address in text 1 (sent lower-cased) as a contact.
class AddContactAction final : public AccountRequestAction {
public:
    AddContactAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    bool checkParameters(const Action& action) override;

protected:
    std::shared_ptr<NetworkRequest> makeRequest(const Action& action) override;
};

}  // namespace velmora
