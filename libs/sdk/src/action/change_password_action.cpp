/*
 * Changes the password while keeping the user key. The session's address goes to text 1, and the
 * new password keys are derived from it and text 2. The current master key is then wrapped under
 * the new password key, and the authentication value and the wrapped key are sent in one request.
 * Each key step continues in a callback, so the request goes out only after both steps succeed.
 */
#include "action/change_password_action.h"

#include "action/new_account_keys.h"
#include "api/api_manager.h"
#include "request/change_password_request.h"

namespace velmora {

ChangePasswordAction::ChangePasswordAction(ApiManager* manager, TaskManager* taskManager,
                                           ActionListener* listener)
    : KeyChainAction(manager, taskManager, listener, ActionType::CHANGE_PASSWORD,
                     SessionRule::kRequired) {}

bool ChangePasswordAction::checkParameters(const Action& action) {
    return action->getText2() != nullptr;
}

void ChangePasswordAction::process(const Action& action) {
    // The new keys derive from the address the account logs in with: one derived from any
    // other text would lock the user out.
    const std::string email = getManager()->getEmail();
    // Without a session address there is nothing to derive keys from, so the action fails before
    // any key work starts.
    if (email.empty()) {
        fail(action, kWrongParameters);
        return;
    }
    action->setText1(email);
    // Both callbacks capture the shared holder, so the pointers passed to deriveKeys and wrapKey
    // stay valid until the asynchronous steps complete.
    auto keys = std::make_shared<NewAccountKeys>();
    deriveKeys(action, &keys->auth, &keys->passwordKey, [this, action, keys] {
        keys->userKey = getManager()->getMasterKey();
        wrapKey(action, &keys->userKey, &keys->passwordKey, &keys->wrappedUserKey,
                [this, action, keys] {
                    action->setKeyMaterial(key_slot::kAuthenticationKey, keys->auth);
                    action->setKeyMaterial(key_slot::kWrappedUserKey, keys->wrappedUserKey);
                    sendRequest(action, std::make_shared<ChangePasswordRequest>(action));
                });
    });
}

}  // namespace velmora
