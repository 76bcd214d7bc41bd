/*
 * Turns metadata actions into transfer records and runs them on fixed pools of upload and download
 * processors. processTransfer validates a record and queues it under its kind.
 * checkPendingTransfers hands queued records to free processors. onTransferFinish copies the
 * record's error to its action, tells that action's listener and feeds the next queued record.
 * reset(), also run by the destructor, cancels everything running or queued.
 */
#include "metadata/metadata_manager.h"

#include "database/mutable_transfer_data.h"
#include "metadata/download_metadata_processor.h"
#include "metadata/upload_metadata_processor.h"
#include "velmora/action_listener.h"
#include "velmora/action_type.h"
#include "velmora/log_site.h"
#include "velmora/mutable_action_data.h"

namespace velmora {
namespace {
constexpr const char* kMetadataManagerSite = "velmora::MetadataManager";
// Action type that marks an upload; every other type is handled as a download.
constexpr std::int32_t kUploadMetadataType = 31;
// Required key length; any other length rejects the action before it is queued.
constexpr std::size_t kKeySize = 32;
}  // namespace

MetadataManager::MetadataManager(HttpModule* transport, CryptoManager* cryptoManager,
                                 SQLiteDatabase* database, FilesystemModule* filesystem)
    : transport_(transport),
      cryptoManager_(cryptoManager),
      database_(database),
      filesystem_(filesystem) {
    (void)database_;
    // The transfer manager's lines on purpose: the log shows metadata transfers as its own.
    logAt(kMetadataManagerSite, spdlog::level::debug, "[trman] Initializing transfer manager");
    // The pools are filled only here, kPoolSize processors per kind, and are the only processors
    // records are handed to.
    for (std::size_t i = 0; i < kPoolSize; ++i) {
        processors_[kUpload].push_back(std::make_unique<UploadMetadataProcessor>(
            transport_, cryptoManager_, filesystem_, this));
        processors_[kDownload].push_back(std::make_unique<DownloadMetadataProcessor>(
            transport_, cryptoManager_, filesystem_, this));
    }
    logAt(kMetadataManagerSite, spdlog::level::debug, "[trman] Transfer manager ready");
}

MetadataManager::~MetadataManager() {
    logAt(kMetadataManagerSite, spdlog::level::debug, "[trman] Deleting transfer manager");
    reset();
}

void MetadataManager::processTransfer(std::shared_ptr<MutableActionData> action,
                                      ActionListener* listener) {
    logAt(kMetadataManagerSite, spdlog::level::debug, "[trman] New transfer received");
    const std::int32_t kind = action->getType() == kUploadMetadataType ? kUpload : kDownload;
    auto record = std::make_shared<MutableTransferData>();
    record->setType(kind);
    record->setTag(action->getId());
    if (const char* file = action->getText5()) record->setFile(file);
    record->setNodeId(kind == kUpload ? action->getNodeId3() : action->getNodeId2());
    record->setSize(action->getFileSize());
    record->setScheme(action->getCryptoScheme());
    const auto* key = action->getKeyMaterial(key_slot::kKey);
    record->setKey(key);
    if (const char* link = action->getText3()) record->setTransferLink(link);
    record->setAction(action);
    record->setListener(this);
    record->setStatus(kTransferPending);
    action->setTransfer(record);
    // The listener is registered before validation so that the rejection below still reaches it
    // through finishAction.
    listeners_[action] = listener;
    // Example: a 16-byte key with a link present logs "without a 32-byte key" and finishes with
    // kWrongParameters. A missing link is named even when the key is also wrong. The record is
    // never queued.
    if (!key || key->size() != kKeySize || !action->getText3()) {
        logAt(kMetadataManagerSite, spdlog::level::err, "[trman] Metadata transfer without a {}",
              action->getText3() ? "32-byte key" : "transfer link");
        action->setError(Error(kWrongParameters));
        record->setAction(nullptr);
        finishAction(action);
        return;
    }
    pending_[kind].push_back(std::move(record));
    checkPendingTransfers(kind);
}

void MetadataManager::checkPendingTransfers(std::int32_t kind) {
    if (pending_[kind].empty()) {
        logAt(kMetadataManagerSite, spdlog::level::debug, "[trman] No pending {}",
              transferKindPlural(kind));
        return;
    }
    // Records leave front first, to free processors in pool order. With 3 queued and 2 free, the
    // third waits for a later call, such as the one onTransferFinish makes.
    for (auto& processor : processors_[kind]) {
        if (pending_[kind].empty()) return;
        if (!processor->isFree()) continue;
        auto record = std::move(pending_[kind].front());
        pending_[kind].pop_front();
        logAt(kMetadataManagerSite, spdlog::level::debug, "[trman] Activating {}",
              transferKindName(kind));
        processor->setTransfer(std::move(record));
    }
}

void MetadataManager::onTransferFinish(std::shared_ptr<MutableTransferData> transfer) {
    // Only an action the record still holds is finished, so a record that reset() already detached
    // reaches no listener. A successful record leaves the action's error untouched.
    if (auto action = std::dynamic_pointer_cast<MutableActionData>(transfer->getAction())) {
        if (!transfer->getError().isSuccess()) action->setError(transfer->getError());
        // The action keeps the record (and its token); the record lets go of the action.
        transfer->setAction(nullptr);
        finishAction(action);
    }
    // This runs even without an action, since the finished record's processor may now take the
    // next queued record.
    checkPendingTransfers(transfer->getType());
}

void MetadataManager::finishAction(const std::shared_ptr<ActionData>& action) {
    auto found = listeners_.find(action);
    // The entry is erased before the call, so a second finish for the same action, even from
    // inside the listener, is a no-op. A null listener just drops the entry.
    if (found == listeners_.end()) return;
    ActionListener* listener = found->second;
    listeners_.erase(found);
    if (listener) listener->onActionFinish(action);
}

void MetadataManager::reset() {
    // All records are collected first, so listeners are called only after every processor was
    // cancelled and every queue emptied.
    std::vector<std::shared_ptr<MutableTransferData>> cancelled;
    for (std::int32_t kind = 0; kind < kTransferKindCount; ++kind) {
        for (auto& processor : processors_[kind]) {
            if (processor->getTransfer()) cancelled.push_back(processor->getTransfer());
            processor->cancel();
        }
        for (auto& record : pending_[kind]) cancelled.push_back(record);
        pending_[kind].clear();
    }
    for (const auto& record : cancelled) {
        record->setError(Error(kCancelled));
        record->setStatus(kTransferFinished);
        // Records whose action was already detached are marked cancelled without any listener
        // call.
        if (auto action = std::dynamic_pointer_cast<MutableActionData>(record->getAction())) {
            action->setError(Error(kCancelled));
            record->setAction(nullptr);
            finishAction(action);
        }
    }
}

}  // namespace velmora
