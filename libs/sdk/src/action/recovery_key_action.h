#pragma once
#include "action/account_request_action.h"

namespace velmora {

// RECOVERY_KEY (6): the session's user key as URL-safe Base64 in text 3, for the user to keep
// offline; it is what a recovery login opens the account with. Nothing is sent.
class RecoveryKeyAction final : public AccountRequestAction {
public:
    RecoveryKeyAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
};

}  // namespace velmora
