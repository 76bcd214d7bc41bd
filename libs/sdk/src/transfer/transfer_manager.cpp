/*
 * Schedules file transfers for both kinds on the SDK loop. An action enters through
 * processTransferAction or addTransferAction and goes into the action queue. checkPendingTransfers
 * then pairs each record that can start with an idle processor, growing the pool when needed, and
 * arms a per-kind retry timer while records wait. Processors report back through onTransferFinish,
 * which detaches the record and runs another pass. Action events go to the caller listener that
 * the queued processor keeps, found by the action's id. onActionStopped lets the queue free
 * cleared actions.
 */
#include "transfer/transfer_manager.h"

#include "api/api_manager.h"
#include "database/mutable_transfer_data.h"
#include "loop/loop.h"
#include "transfer/download_transfer_processor.h"
#include "transfer/transfer_action_processor.h"
#include "transfer/transfer_action_queue.h"
#include "transfer/transfer_crypto.h"
#include "transfer/upload_transfer_processor.h"
#include "velmora/log_site.h"
#include "velmora/mutable_action_data.h"

namespace velmora {
namespace {
constexpr const char* kTransferManagerSite = "velmora::TransferManager";
}  // namespace

TransferManager::TransferManager(HttpModule* transport, CryptoManager* cryptoManager,
                                 SQLiteDatabase* database, FilesystemModule* filesystem,
                                 ApiManager* manager)
    : transport_(transport),
      cryptoManager_(cryptoManager),
      database_(database),
      filesystem_(filesystem),
      manager_(manager),
      nodeCrypto_(std::make_unique<CloudTransferCrypto>(manager)),
      uploadsInFlight_(manager ? manager->getLoop() : nullptr) {
    logAt(kTransferManagerSite, spdlog::level::debug, "[trman] Initializing transfer manager");
    // The queue gets the loop for its deferred deletions. A null manager gives a null loop, and
    // removed actions are then deleted at once.
    queue_ = std::make_unique<TransferActionQueue>(getLoop());
    // Each kind starts with one processor; scheduling passes add more through createProcessor.
    createProcessor(kUpload);
    createProcessor(kDownload);
    logAt(kTransferManagerSite, spdlog::level::debug, "[trman] Transfer manager ready");
}

TransferManager::~TransferManager() {
    logAt(kTransferManagerSite, spdlog::level::debug, "[trman] Deleting transfer manager");
    // Actions are cancelled before the pools are emptied, and each processor's destructor hands
    // its HTTP requests to the transport's close. Only after that are finished actions cleared and
    // the queue freed.
    queue_->cancelActions(kUpload);
    queue_->cancelActions(kDownload);
    for (auto& pool : processors_) {
        pool.clear();
    }
    queue_->clearFinishedActions(kUpload);
    queue_->clearFinishedActions(kDownload);
    // The retry timers' callbacks capture this, so they are removed before the object goes.
    removeRetryTimers();
    queue_.reset();
}

Loop* TransferManager::getLoop() const {
    return manager_ ? manager_->getLoop() : nullptr;
}

void TransferManager::processTransferAction(std::shared_ptr<MutableActionData> action,
                                            ActionListener* callerListener) {
    assertLoopThread(getLoop());
    logAt(kTransferManagerSite, spdlog::level::debug, "[trman] New transfer action received");
    // kNone, an unset factory and a factory that returns null all lead to the error path below.
    const auto choice = chooseTransferAction(*action);
    std::unique_ptr<TransferActionProcessor> processor;
    if (choice != TransferActionClass::kNone && factory_) {
        processor = factory_(choice, *this, action, callerListener);
    }
    if (!processor) {
        logAt(kTransferManagerSite, spdlog::level::warn,
              "[trman] No transfer action processor for action {}", action->getTypeName());
        // The action was never queued, so onActionFinish could not find its caller listener
        // through the queue; the listener is therefore called directly.
        action->setError(Error(kUnknownError));
        if (callerListener) {
            callerListener->onActionFinish(action);
        }
        return;
    }
    addTransferAction(std::move(processor));
}

void TransferManager::addTransferAction(std::unique_ptr<TransferActionProcessor> processor) {
    assertLoopThread(getLoop());
    // The action and kind are read first, because after the move into the queue the local
    // processor pointer is empty.
    auto action = processor->getAction();
    const auto kind = processor->getKind();
    queue_->add(std::move(processor));
    // This runs after add, because onActionProgress finds the caller listener by looking up the
    // action's id in the queue.
    onActionProgress(action);
    checkPendingTransfers(kind);
}

void TransferManager::checkPendingTransfers(std::int32_t kind) {
    assertLoopThread(getLoop());
    bool waiting = false;
    // Each record started leaves the pending state (or finishes at once), so the queue offers
    // the next one on the following turn.
    while (auto transfer = queue_->getNextTransfer(kind, waiting)) {
        // An idle processor is reused before the pool grows. If the pool holds kProcessorLimit
        // processors and none is idle, the pass stops and the record stays queued for a later
        // pass.
        auto* processor = getIdleProcessor(kind);
        if (!processor) processor = createProcessor(kind);
        if (!processor) {
            logAt(kTransferManagerSite, spdlog::level::debug,
                  "[trman] No available processors for transfer");
            return;
        }
        logAt(kTransferManagerSite, spdlog::level::debug, "[trman] Activating {}",
              transferKindName(kind));
        // The record and the processor are linked both ways. onTransferFinish clears the record's
        // side, and detachTransfer clears the processor's side.
        transfer->setProcessor(processor);
        processor->setTransfer(transfer);
    }
    // If nothing waits, the pass ends without a timer. Otherwise a timer of kRetryCheckMs (10000
    // ms) runs the pass again.
    if (!waiting) {
        logAt(kTransferManagerSite, spdlog::level::debug, "[trman] No pending {}",
              transferKindPlural(kind));
        return;
    }
    logAt(kTransferManagerSite, spdlog::level::debug, "[trman] All {} have the retrying state",
          transferKindPlural(kind));
    Loop* loop = getLoop();
    // There is at most one timer per kind: a pass that finds the kind's timer already armed leaves
    // it, so repeated passes do not stack timers. Without a loop, no timer is armed.
    if (!loop || retryTimers_[kind] != Loop::invalidTimer()) {
        return;
    }
    retryTimers_[kind] = loop->addTimer(Loop::invalidTimer(), kRetryCheckMs,
                                        [this, kind](Loop::TimerId) {
                                            // The slot is marked invalid before the pass, so the
                                            // pass can arm a fresh timer if records still wait.
                                            retryTimers_[kind] = Loop::invalidTimer();
                                            checkPendingTransfers(kind);
                                        });
}

TransferProcessor* TransferManager::createProcessor(std::int32_t kind) {
    auto& pool = processors_[kind];
    // With kProcessorLimit at 10, a kind's pool of 10 processors gives null, and the pass that
    // asked stops.
    if (pool.size() >= kProcessorLimit) {
        return nullptr;
    }
    std::unique_ptr<TransferProcessor> processor;
    // Any kind other than kUpload builds a download processor.
    if (kind == kUpload) {
        processor = std::make_unique<UploadTransferProcessor>(
            transport_, cryptoManager_, nodeCrypto_.get(), filesystem_, this, manager_);
    } else {
        processor = std::make_unique<DownloadTransferProcessor>(
            transport_, cryptoManager_, nodeCrypto_.get(), filesystem_, this, manager_);
    }
    pool.push_back(std::move(processor));
    // The pool owns the processor. The returned pointer stays valid while the entry remains,
    // because growing the vector moves the unique_ptr, not the object.
    return pool.back().get();
}

TransferProcessor* TransferManager::getIdleProcessor(std::int32_t kind) {
    for (auto& processor : processors_[kind]) {
        // Returns the first idle processor in creation order. A processor whose record is retrying
        // counts as idle once it has no busy request and no open file.
        if (processor->isIdle()) {
            return processor.get();
        }
    }
    return nullptr;
}

void TransferManager::cancelAction(std::int32_t tag) {
    assertLoopThread(getLoop());
    queue_->cancelAction(tag);
}

void TransferManager::cancelActions(std::int32_t kind) {
    assertLoopThread(getLoop());
    queue_->cancelActions(kind);
}

void TransferManager::clearFinishedAction(std::int32_t tag) {
    assertLoopThread(getLoop());
    queue_->clearFinishedAction(tag);
}

void TransferManager::clearFinishedActions(std::int32_t kind) {
    assertLoopThread(getLoop());
    queue_->clearFinishedActions(kind);
}

std::shared_ptr<std::vector<std::shared_ptr<ActionData>>> TransferManager::getTransfers(
    std::int32_t kind, std::int32_t filter) {
    assertLoopThread(getLoop());
    return queue_->getTransfers(kind, filter);
}

void TransferManager::reset() {
    assertLoopThread(getLoop());
    logAt(kTransferManagerSite, spdlog::level::debug, "[trman] Resetting transfer manager");
    // Unlike the destructor, reset keeps the processors and cancels only their outstanding chunk
    // requests, so later actions reuse them.
    queue_->cancelActions(kUpload);
    queue_->cancelActions(kDownload);
    for (auto& pool : processors_) {
        for (auto& processor : pool) {
            processor->cancelRequests();
        }
    }
    queue_->clearFinishedActions(kUpload);
    queue_->clearFinishedActions(kDownload);
    removeRetryTimers();
}

void TransferManager::removeRetryTimers() {
    Loop* loop = getLoop();
    for (auto& timer : retryTimers_) {
        // A timer is removed only when it is armed and a loop exists; every slot ends invalid
        // either way.
        if (timer != Loop::invalidTimer() && loop) {
            loop->removeTimer(timer);
        }
        timer = Loop::invalidTimer();
    }
}

void TransferManager::onTransferFinish(std::shared_ptr<MutableTransferData> transfer) {
    assertLoopThread(getLoop());
    // Only a record still linked to a processor is unlinked. A null processor means there is
    // nothing to detach, and the pass below still runs.
    if (auto* processor = transfer->getProcessor()) {
        transfer->setProcessor(nullptr);
        // Only this record: by now the processor may already run the action's next one.
        processor->detachTransfer(transfer);
    }
    // Any type other than kUpload is scheduled as a download.
    checkPendingTransfers(transfer->getType() == kUpload ? kUpload : kDownload);
}

ActionListener* TransferManager::callerListenerOf(const ActionData& action) const {
    // The action's id is its tag in the queue. An action that is no longer queued, for example one
    // that was cleared, has no listener, so its events are dropped.
    auto* processor = queue_->find(action.getId());
    return processor ? processor->getCallerListener() : nullptr;
}

void TransferManager::onActionProgress(std::shared_ptr<ActionData> action) {
    assertLoopThread(getLoop());
    if (auto* listener = callerListenerOf(*action)) {
        listener->onActionProgress(action);
    }
}

void TransferManager::onActionError(std::shared_ptr<ActionData> action) {
    assertLoopThread(getLoop());
    if (auto* listener = callerListenerOf(*action)) {
        listener->onActionError(action);
    }
}

void TransferManager::onActionFinish(std::shared_ptr<ActionData> action) {
    assertLoopThread(getLoop());
    if (auto* listener = callerListenerOf(*action)) {
        listener->onActionFinish(action);
    }
    // Passes for both kinds follow every action finish, whether or not the caller has a listener.
    checkPendingTransfers(kUpload);
    checkPendingTransfers(kDownload);
}

void TransferManager::onActionStopped() {
    assertLoopThread(getLoop());
    // The destructor resets queue_ last, so a stop reported after that does nothing.
    if (queue_) queue_->releaseStopped();
}

}  // namespace velmora
