/*
 * Edits a record inside its link session. The cached record is copied, and each text the action
 * carries overwrites the matching field of the copy. The copy's attributes are then encrypted
 * under the record's own key and sent as a rename node request. `withRecord` supplies the record,
 * the crypto manager's callback continues the run, and the request goes out only after encryption
 * succeeds.
 */
#include "action/set_record_info_action.h"

#include "api/api_manager.h"
#include "cloud/key_wipe.h"
#include "crypto/crypto_manager.h"
#include "database/mutable_node_data.h"
#include "request/rename_node_request.h"
#include "velmora/log_site.h"

namespace velmora {

SetRecordInfoAction::SetRecordInfoAction(ApiManager* manager, TaskManager* taskManager,
                                         ActionListener* listener)
    : RecordSessionAction(manager, taskManager, listener, ActionType::SET_RECORD_INFO) {}

void SetRecordInfoAction::process(const Action& action) {
    withRecord(action, [this, action](std::shared_ptr<MutableNodeData> record) {
        // The edits go to a copy, so the cached record itself is not modified here; the copy
        // becomes the action's node only once its attributes are encrypted.
        auto changed = std::make_shared<MutableNodeData>(*record);
        if (action->getText1() != nullptr) changed->setContact(action->getText1String());
        if (action->getText5() != nullptr) changed->setName(action->getText5String());
        if (action->getText3() != nullptr) changed->setRecordMessage(action->getText3String());
        if (action->getText6() != nullptr) changed->setInbox(action->getText6String());
        // The number 1 and node id 2 come from the record, so the rename carries its current extra
        // number and its id. They are set before the key check, so a failed action still holds
        // them.
        action->setNumber1(static_cast<std::int32_t>(record->getExtraNumber()));
        action->setNodeId2(record->getId());
        const auto* key = record->getKey();
        // Encryption needs both the record's key and its own name; without either, the action ends
        // with kCryptographicError before any crypto call.
        if (key == nullptr || !record->hasOwnName()) {
            fail(action, kCryptographicError);
            return;
        }
        // Only the attributes travel: the record's key stays wrapped as the inbox's owner got
        // it, so there is nothing to wrap again (and a record's key is wrapped to a public
        // key, which the session does not hold).
        auto keyCopy = std::make_shared<const KeyBytes>(*key);
        // `encryptAttributes` gets only a raw pointer to the key bytes; capturing `keyCopy` in the
        // callback keeps those bytes alive until encryption calls back.
        getManager()->getCryptoManager()->encryptAttributes(
            changed->getScheme(), changed, keyCopy.get(),
            guard().wrap([this, action, changed,
                          keyCopy](std::unique_ptr<std::vector<std::uint8_t>> blob) {
                // A null blob is how the crypto manager reports that encryption failed.
                if (!blob) {
                    logAt("velmora::SetRecordInfoAction::process", spdlog::level::err,
                          "[action][{}] Unable to encrypt the record", getName());
                    fail(action, kCryptographicError);
                    return;
                }
                // The blob goes into the attributes slot and the copy becomes the node before the
                // rename request is built from the action, tagged with this client's id.
                action->setKeyMaterial(key_slot::kEncryptedAttributes, std::move(*blob));
                action->setNode(changed);
                sendRequest(action, std::make_shared<RenameNodeRequest>(
                                        action, getManager()->getClientId()));
            }));
    });
}

}  // namespace velmora
