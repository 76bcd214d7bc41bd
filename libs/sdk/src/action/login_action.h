#pragma once
#include "action/key_chain_action.h"

namespace velmora {

// LOGIN (8) in three forms: e-mail (text 1) and password (text 2), whose keys are derived here
// and only the authentication value is sent; a session text of an earlier login (text 4, more
// than 43 characters); or a recovery: the recovery id (text 3) with e-mail, the recovery key in
// text 2 (it opens the user key on this device and is never sent) and the PIN (number 1).
// Number 3 is the two-factor code, node id 1 the account. Needs no session.
//
// An account whose answer reports data version 0 has no contacts root yet: once the login is
// installed, one is created and sent, and the login finishes without waiting for its answer.
class LoginAction final : public KeyChainAction {
public:
    LoginAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;
    void finished(std::shared_ptr<Request> request) override;

private:
    void createContactsRoot(const Action& action);
};

}  // namespace velmora
