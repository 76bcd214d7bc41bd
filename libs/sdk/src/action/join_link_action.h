#pragma once
#include <memory>

#include "action/key_chain_action.h"

namespace velmora {

struct NewAccountKeys;

// JOIN_LINK (92) in three modes:
// - invite (node id 1 = 0, no text 7): a new access key wraps the session's account key, and
//   the link for the address in text 1 comes back in text 7;
// - check (node id 1 = 0, text 7 a link ".../join/<handle>#<key>"): the link's account comes back
//   in node id 1, its access key as URL-safe Base64 in text 4 (a secret: it opens the account), a
//   new user's registration id in text 3; a link of another form is Error kWrongParameters;
// - join (node id 1 the account, text 7 that access key text): as the logged-in user, or as a new
//   user with a registration id (text 3), whose keys are made here from its e-mail (text 1) and
//   password (text 2); both are required then (Error kWrongParameters before anything is made or
//   sent). The access key goes out wrapped under the joining user's key; the answer logs in.
class JoinLinkAction final : public KeyChainAction {
public:
    JoinLinkAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;
    bool requiresSession(const Action& action) override;

private:
    using Keys = std::shared_ptr<NewAccountKeys>;

    void invite(const Action& action);
    void check(const Action& action);
    void join(const Action& action);
    // The new user's keys: derived password keys, an RSA pair, the user key under the password
    // key and the private key under the user key.
    void makeUserKeys(const Action& action, Keys keys, Next next);
};

}  // namespace velmora
