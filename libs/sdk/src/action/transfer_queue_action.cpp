/*
 * Holds the shared checks and steps of the actions that read or change the transfer queues and
 * speed limits. Each action works directly on the transfer manager and then answers within the
 * same call.
 */
#include "action/transfer_queue_action.h"

#include "api/api_manager.h"
#include "transfer/transfer_kind.h"
#include "transfer/transfer_manager.h"

namespace velmora {

TransferQueueAction::TransferQueueAction(ApiManager* manager, TaskManager* taskManager,
                                         ActionListener* listener, ActionType type)
    : ActionProcessor(manager, taskManager, listener),
      ActionRequestListener(this),
      type_(static_cast<std::int32_t>(type)) {}

// Checks number 3 against the three choices, 0, 1 and 4; any other value is refused.
bool TransferQueueAction::isKindChoice(std::int32_t kind) {
    return kind == kUpload || kind == kDownload || kind == kBothKinds;
}

// The value is compared as 64 bits, so a large value is refused rather than being truncated into 0
// or 1.
bool TransferQueueAction::isDirection(std::int64_t direction) {
    return direction == kUpload || direction == kDownload;
}

TransferManager& TransferQueueAction::transfers() const {
    return *getManager()->getTransferManager();
}

// For example, number 3 = 1 calls `allOfKind(1)`. Number 3 = 4 with number 1 = 7 calls
// `oneByTag(7)`. Number 3 = 4 with number 1 = 0 calls `allOfKind` for uploads and then downloads.
// Any kind other than 4 goes to `allOfKind` unchanged; `isKindChoice` is the check that limits it
// to 0 or 1.
void TransferQueueAction::applyToKinds(const Action& action,
                                       void (TransferManager::*allOfKind)(std::int32_t),
                                       void (TransferManager::*oneByTag)(std::int32_t)) {
    TransferManager& manager = transfers();
    const auto kind = action->getNumber3();
    if (kind != kBothKinds) {
        (manager.*allOfKind)(kind);
    } else if (action->getNumber1() != 0) {
        (manager.*oneByTag)(action->getNumber1());
    } else {
        (manager.*allOfKind)(kUpload);
        (manager.*allOfKind)(kDownload);
    }
}

// Processed must come before finish, because the two are reported in this order.
void TransferQueueAction::answer(const Action& action) {
    notifyProcessed(action);
    notifyFinish(action);
}

}  // namespace velmora
