#pragma once
#include "action/key_chain_action.h"

namespace velmora {

// CHANGE_PASSWORD (5): new password text 2. The password keys of the session's address and the new
// password are derived, the session's user key is wrapped under the new password key, and that and
// the new authentication value are sent: the user key itself stays, so nothing under it changes,
// and from then on only the new password opens it. Error kCryptographicError when a key step fails.
class ChangePasswordAction final : public KeyChainAction {
public:
    ChangePasswordAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;
};

}  // namespace velmora
