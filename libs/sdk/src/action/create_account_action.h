#pragma once
#include <memory>

#include "action/key_chain_action.h"

namespace velmora {

struct NewAccountKeys;

// CREATE_ACCOUNT (4). With a registration id (text 3): a new user (e-mail text 1, password
// text 2, names texts 5 and 6, PIN number 1, plan number 2, coupon text 7) with a first account;
// every key of the hierarchy is made here and only protected forms and public keys are sent.
// Without one: a further account of the logged-in user, whose keys are protected under the
// session's user key. Either way the new account's root folders go along, and the answer logs
// in to the new account. Error kCryptographicError when a key step fails.
class CreateAccountAction final : public KeyChainAction {
public:
    CreateAccountAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;
    bool requiresSession(const Action& action) override;

private:
    using Keys = std::shared_ptr<NewAccountKeys>;

    void createUser(const Action& action, Keys keys);
    void createFurtherAccount(const Action& action, Keys keys);
    // The account key under the user key, then (for a new user) the user's private key, the
    // account's private key and the fingerprint key; `first` numbers the account key's step.
    void protectAccountKeys(const Action& action, Keys keys, bool newUser, Next next);
    // Stores the keys, then sends them with the new account's roots.
    void send(const Action& action, Keys keys);
};

}  // namespace velmora
