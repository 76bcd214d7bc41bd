/*
 * Returns the manager's master key as URL-safe Base64 in text 3 without any network call, and
 * wipes the local copy of the key on both paths.
 */
#include "action/recovery_key_action.h"

#include "api/api_manager.h"
#include "cloud/key_wipe.h"
#include "crypto/cryptopp_base64.h"

namespace velmora {
namespace {
// A master key of any other size, an empty one included, fails the action with kForbidden.
constexpr std::size_t kUserKeyLength = 32;
}  // namespace

RecoveryKeyAction::RecoveryKeyAction(ApiManager* manager, TaskManager* taskManager,
                                     ActionListener* listener)
    : AccountRequestAction(manager, taskManager, listener, ActionType::RECOVERY_KEY,
                           SessionRule::kRequired) {}

void RecoveryKeyAction::process(const Action& action) {
    auto userKey = getManager()->getMasterKey();
    // A link session holds no user key: there is nothing to recover with.
    if (userKey.size() != kUserKeyLength) {
        wipeKey(&userKey);
        fail(action, kForbidden);
        return;
    }
    // Encoding reads userKey, so it has to happen before the wipe below.
    action->setText3(CryptoppBase64().encodeUrlSafeText(userKey.data(), userKey.size()));
    wipeKey(&userKey);
    succeed(action);
}

}  // namespace velmora
