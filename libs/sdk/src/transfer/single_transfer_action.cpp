/*
 * Turns one action into one transfer record and reports that record's life back through the
 * action. The constructor derives the record's direction, size, range, key and link from the
 * action and queues it. The record's start, progress and finish reports then arrive here, and the
 * finish copies the record's error onto the action before the manager and the listeners are told.
 */
#include "transfer/single_transfer_action.h"

#include "database/mutable_transfer_data.h"
#include "transfer/transfer_manager.h"
#include "velmora/action_type.h"
#include "velmora/log_site.h"
#include "velmora/mutable_action_data.h"
#include "velmora/node_data.h"

namespace velmora {
namespace {
constexpr const char* kSingleTransferActionSite = "velmora::SingleTransferAction";

// Only UPLOAD and UPLOAD_TO_RECORD count as uploads; every other action type is treated as a
// download.
std::int32_t kindOf(const MutableActionData& action) {
    const auto type = action.getType();
    return type == static_cast<std::int32_t>(ActionType::UPLOAD) ||
                   type == static_cast<std::int32_t>(ActionType::UPLOAD_TO_RECORD)
               ? kUpload
               : kDownload;
}
}  // namespace

SingleTransferAction::SingleTransferAction(TransferManager& manager,
                                           std::shared_ptr<MutableActionData> action,
                                           ActionListener* callerListener)
    : TransferActionBase(manager, action, callerListener, kindOf(*action)) {
    logAt(kSingleTransferActionSite, spdlog::level::debug, "[sta] New single transfer action");
    auto record = newRecord();
    record->setFile(action->getText5String());
    // A download of a known node takes the node's size: the size in the service's download
    // answer is then checked against it.
    const auto node = action->getNode();
    // An upload, or a download with no node attached, uses the action's own file size.
    const auto size = getKind() == kDownload && node ? node->getSize() : action->getFileSize();
    record->setSize(size);
    if (getKind() == kUpload) {
        record->setNodeId(action->getNodeId3());
        record->setScheme(action->getCryptoScheme());
        record->setEndOffset(size);
        const auto key = newFileKey(action->getCryptoScheme());
        // An upload gets a fresh key for its scheme instead of one carried by the action.
        record->setKey(&key);
    } else {
        record->setNodeId(action->getNodeId2());
        record->setStartOffset(action->getStartOffset());
        // A value 3 of zero means no end was given, so the download runs to the size; e.g. start
        // offset 100 with value 3 at 0 on a 5000-byte node gives the range 100 to 5000, resumed
        // from 100.
        record->setEndOffset(action->getValue3() != 0 ? action->getValue3() : size);
        record->setNextOffset(action->getStartOffset());
        record->setScheme(action->getCryptoScheme());
        record->setKey(action->getKeyMaterial(key_slot::kKey));
    }
    if (const char* link = action->getText3()) record->setTransferLink(link);
    record->setFullHash(action->getKeyMaterial(key_slot::kFullHash));
    // The size the record uses is written back to value 1.
    action->setValue1(size);
    ++activeFiles_;
    queueRecord(std::move(record));
}

SingleTransferAction::~SingleTransferAction() {
    logAt(kSingleTransferActionSite, spdlog::level::debug, "Deleting SingleTransferAction");
}

void SingleTransferAction::onTransferStart(std::shared_ptr<MutableTransferData> transfer) {
    TransferActionBase::onTransferStart(transfer);
    setStatus(kTransferActionActive);
}

void SingleTransferAction::onTransferProgress(std::shared_ptr<MutableTransferData> transfer) {
    reportFileProgress(transfer);
}

void SingleTransferAction::onTransferFinish(std::shared_ptr<MutableTransferData> transfer) {
    // Set first, so the base, the manager and the finished and stopped notices that follow all see
    // the record's outcome on the action.
    getAction()->setError(transfer->getError());
    TransferActionBase::onTransferFinish(transfer);
    --activeFiles_;
    manager().onTransferFinish(transfer);
    notifyFinished();
    notifyStopped();
}

void SingleTransferAction::cancel() {
    TransferActionBase::cancel();
    notifyStopped();
}

}  // namespace velmora
