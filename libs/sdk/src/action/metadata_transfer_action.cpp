/*
 * Shares the metadata upload and download steps. It checks the inputs, and asks for the blob's
 * link only once the action holds a key of kKeySize bytes. When the answer arrives, it either
 * finishes with the request's error or hands the action, with this object as listener, to the
 * metadata manager.
 */
#include "action/metadata_transfer_action.h"

#include "api/api_manager.h"
#include "metadata/metadata_manager.h"
#include "request/request.h"
#include "request/transfer_metadata_request.h"
#include "velmora/log_site.h"

namespace velmora {

MetadataTransferAction::MetadataTransferAction(ApiManager* manager, TaskManager* taskManager,
                                               ActionListener* listener, ActionType type)
    : TransferHandoverAction(manager, taskManager, listener, type, Reports::kFinishOnly),
      ActionRequestListener(this) {}

bool MetadataTransferAction::checkParameters(const Action& action) {
    // Number 1 must be below kMetadataKeys, so 0, 1 or 2 pass while 3 or -1 is refused.
    return action->getText5() != nullptr && action->getNumber1() >= 0 &&
           action->getNumber1() < kMetadataKeys;
}

void MetadataTransferAction::requestLink(const Action& action) {
    const auto* key = action->getKeyMaterial(key_slot::kKey);
    // A missing key is logged as 0 bytes; a 16-byte key, for example, is refused as well.
    if (!key || key->size() != kKeySize) {
        logAt("velmora::MetadataTransferAction::requestLink", spdlog::level::err,
              "[action][{}] Metadata key of {} bytes", getName(), key ? key->size() : 0);
        fail(action, Error(kWrongParameters));
        return;
    }
    sendRequest(action, std::make_shared<TransferMetadataRequest>(action));
}

void MetadataTransferAction::finished(std::shared_ptr<Request> request) {
    auto action = request->getActionData();
    if (!action) return;
    if (!action->getError().isSuccess()) {
        notifyFinish(action);
        return;
    }
    // On success the action is not finished here; the metadata manager takes over the transfer.
    getManager()->getMetadataManager()->processTransfer(action, this);
}

}  // namespace velmora
