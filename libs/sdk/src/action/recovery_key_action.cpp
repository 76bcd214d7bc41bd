#include "action/recovery_key_action.h"

#include "api/api_manager.h"
#include "cloud/key_wipe.h"
#include "crypto/cryptopp_base64.h"

namespace velmora {

RecoveryKeyAction::RecoveryKeyAction(ApiManager* manager, TaskManager* taskManager,
                                     ActionListener* listener)
    : AccountRequestAction(manager, taskManager, listener, ActionType::RECOVERY_KEY,
                           SessionRule::kRequired) {}

void RecoveryKeyAction::process(const Action& action) {
    auto userKey = getManager()->getKeyMaterial1();
    action->setText3(CryptoppBase64().encodeUrlSafeText(userKey.data(), userKey.size()));
    wipeKey(&userKey);
    succeed(action);
}

}  // namespace velmora
