/*
 * Provides the shared behaviour of every transfer action processor: it keeps the action's records
 * in its own TransferQueue, mirrors its status into number 2 of the action data, and folds record
 * reports into the action's counters and the manager's notifications. Subclasses build records
 * with newRecord or newFileDownload, hand them out through queueRecord, and report progress with
 * rollUpProgress or reportFileProgress. The end of a run needs two conditions, and either may come
 * first. notifyFinished marks the end once for the caller, and notifyStopped marks that nothing
 * asynchronous is outstanding. The queue is emptied only when both have happened.
 */
#include "transfer/transfer_action_base.h"

#include "api/api_manager.h"
#include "crypto/crypto_manager.h"
#include "database/mutable_node_data.h"
#include "database/mutable_transfer_data.h"
#include "platform/process_memory.h"
#include "transfer/safe_node_name.h"
#include "transfer/transfer_manager.h"
#include "velmora/log_site.h"
#include "velmora/mutable_action_data.h"

namespace velmora {
namespace {
constexpr const char* kTransferActionBaseSite = "velmora::TransferActionProcessor";
// The step is exact: a report logs only when progress is a whole multiple of this value, so
// 209715200 bytes logs "200 MB" but 209715201 bytes logs nothing.
constexpr std::int64_t kProgressLogStep = 104857600;  // 100 MiB

// The shift by 20 divides by 1048576 and drops the remainder, so 3145727 bytes gives 2.
std::uint64_t megabytes(std::uint64_t bytes) { return bytes >> 20; }
}  // namespace

TransferActionBase::TransferActionBase(TransferManager& manager,
                                       std::shared_ptr<MutableActionData> action,
                                       ActionListener* callerListener, std::int32_t kind)
    : manager_(manager), action_(std::move(action)), callerListener_(callerListener), kind_(kind) {
    // Goes through setStatus so that number 2 of the action data reads pending from construction
    // on, not only the member.
    setStatus(kTransferActionPending);
}

TransferActionBase::~TransferActionBase() {
    logAt(kTransferActionBaseSite, spdlog::level::debug, "Deleting TransferActionProcessor");
    // The action keeps its last record for the caller, and the record named the action: the
    // record lets go, or neither would ever be freed.
    if (auto last = std::dynamic_pointer_cast<MutableTransferData>(action_->getTransfer())) {
        // dynamic_pointer_cast gives null when the action holds no record or holds another type,
        // and then nothing is cut. The link is also cut only when the record still names this same
        // action.
        if (last->getAction() == action_) last->setAction(nullptr);
    }
}

ApiManager& TransferActionBase::api() const { return *manager_.getApiManager(); }

Cloud& TransferActionBase::cloud() const { return *api().getCloud(); }

TransferCrypto& TransferActionBase::nodeCrypto() const { return manager_.getNodeCrypto(); }

std::shared_ptr<MutableTransferData> TransferActionBase::getNextTransfer(bool& waiting) {
    return queue_.getNextTransfer(waiting);
}

void TransferActionBase::setStatus(std::int32_t status) {
    status_ = status;
    action_->setNumber2(status);
}

void TransferActionBase::onTransferStart(std::shared_ptr<MutableTransferData> transfer) {
    action_->setTransfer(std::move(transfer));
}

void TransferActionBase::onTransferProgress(std::shared_ptr<MutableTransferData> transfer) {
    const auto progress = transfer->getProgress();
    // Zero progress is excluded because it is a multiple of every step and would log at the very
    // start of each record.
    if (progress != 0 && progress % kProgressLogStep == 0) {
        logAt(kTransferActionBaseSite, spdlog::level::debug,
              "Transfer progress {} MB. Peak Memory: {} MB Current Memory: {} MB", progress >> 20,
              megabytes(getPeakMemoryUsage()), megabytes(getCurrentMemoryUsage()));
    }
}

void TransferActionBase::onTransferError(std::shared_ptr<MutableTransferData> transfer) {
    logAt(kTransferActionBaseSite, spdlog::level::debug,
          "Temporary transfer error. Peak Memory: {} MB Current Memory: {} MB",
          megabytes(getPeakMemoryUsage()), megabytes(getCurrentMemoryUsage()));
    // The status becomes retrying before the manager hears the error, so a listener that reads
    // number 2 during onActionError already sees the retry.
    setStatus(kTransferActionRetrying);
    const auto type = transfer->getType();
    action_->setTransfer(std::move(transfer));
    manager_.onActionError(action_);
    // Any kind other than kUpload asks for a download pass; the type is read before the record is
    // moved into the action.
    manager_.checkPendingTransfers(type == kUpload ? kUpload : kDownload);
}

void TransferActionBase::onTransferFinish(std::shared_ptr<MutableTransferData> transfer) {
    // What the caller sees of a finished record lives on in the action's counters and its last
    // record; the queue keeps only the work still to do.
    queue_.remove(transfer);
    // The figures cost two reads of /proc per file: taken only when the line is written.
    if (spdlog::should_log(spdlog::level::debug)) {
        logAt(kTransferActionBaseSite, spdlog::level::debug,
              "Transfer finished. Peak Memory: {} MB Current Memory: {} MB",
              megabytes(getPeakMemoryUsage()), megabytes(getCurrentMemoryUsage()));
    }
}

void TransferActionBase::cancel() {
    logAt(kTransferActionBaseSite, spdlog::level::debug, "Cancelling transfer action");
    if (isFinished()) {
        logAt(kTransferActionBaseSite, spdlog::level::warn, "Transfer action already finished");
        return;
    }
    while (auto record = queue_.back()) {
        if (record->getStatus() == kTransferFinished) continue;
        record->setError(Error(kCancelled));
        record->setStatus(kTransferFinished);
        // Each cancelled record is reported to the manager as finished with kCancelled, and it no
        // longer counts among this action's active files.
        manager_.onTransferFinish(record);
        --activeFiles_;
    }
    logAt(kTransferActionBaseSite, spdlog::level::debug, "Setting transfer status to FINISHED");
    action_->setError(Error(kCancelled));
    notifyFinished();
}

void TransferActionBase::notifyFinished() {
    // The finished_ flag makes repeated calls, for example cancel after a natural end, reach the
    // manager only once.
    if (finished_) return;
    finished_ = true;
    setStatus(kTransferActionFinished);
    // The action data's finished flag belongs to the action's notifications: the action
    // processor sets it when its finish reaches the caller. Set here, it would make that
    // finish look like a second one and the caller would never hear it.
    manager_.onActionFinish(action_);
    // The queue is dropped only when the run is also stopped; otherwise notifyStopped drops it
    // later, since outstanding operations may still report on their records.
    if (stopped_) queue_.clear();
}

void TransferActionBase::notifyStopped() {
    const auto pending = pendingAsyncRequests();
    // While anything is outstanding the object is not marked stopped, and the manager is not told.
    // The last operation to end must call this again.
    if (pending > 0) {
        logAt(kTransferActionBaseSite, spdlog::level::debug,
              "Pending async requests stopping transfer: {}", pending);
        return;
    }
    stopped_ = true;
    if (finished_) queue_.clear();
    manager_.onActionStopped();
}

void TransferActionBase::countFailure(Error error) {
    // Only the first failure is stored, and later errors do not overwrite it. Number 3 counts
    // every failure, so after three failed files it is 3 and the error is the first one's.
    if (action_->getError().isSuccess()) action_->setError(error);
    action_->setNumber3(action_->getNumber3() + 1);
}

bool TransferActionBase::endedMeanwhile(std::int64_t& counter, const char* finishedLine) {
    if (!isFinished()) return false;
    // The continuation had counted itself in `counter` when it started, so the decrement keeps
    // pendingAsyncRequests accurate before notifyStopped checks it.
    --counter;
    logAt(kTransferActionBaseSite, spdlog::level::debug, "{}", finishedLine);
    notifyStopped();
    return true;
}

std::shared_ptr<MutableTransferData> TransferActionBase::newRecord() {
    auto record = std::make_shared<MutableTransferData>();
    record->setType(kind_);
    // The tag is the action's id, which ties the record to its action in later reports. The
    // listener is this object, so the record's start, progress, error and finish come back here.
    record->setTag(action_->getId());
    record->setAction(action_);
    record->setListener(this);
    record->setStatus(kTransferPending);
    return record;
}

std::shared_ptr<MutableTransferData> TransferActionBase::newFileDownload(
    const MutableNodeData& node) {
    auto record = newRecord();
    record->setScheme(node.getScheme());
    record->setNodeId(node.getId());
    record->setSize(node.getSize());
    record->setStartOffset(0);
    record->setEndOffset(node.getSize());
    record->setNextOffset(0);
    record->setKey(node.getKey());
    ++activeFiles_;
    // Value 1 grows by each file's size, so two files of 10 and 20 bytes give 30.
    action_->setValue1(action_->getValue1() + node.getSize());
    return record;
}

void TransferActionBase::queueRecord(std::shared_ptr<MutableTransferData> record) {
    action_->setTransfer(record);
    const auto type = record->getType();
    queue_.add(std::move(record));
    // The type is read before the move, because the record is no longer usable afterwards. As in
    // onTransferError, every kind other than kUpload asks for a download pass.
    manager_.checkPendingTransfers(type == kUpload ? kUpload : kDownload);
}

void TransferActionBase::rollUpProgress(const std::shared_ptr<MutableTransferData>& transfer) {
    // The qualified call runs the base's logging directly and bypasses any subclass override of
    // onTransferProgress.
    TransferActionBase::onTransferProgress(transfer);
    action_->setTransfer(transfer);
    manager_.onTransferProgress(transfer);
    // Only the difference since the last report is added. A record that moves from 3 MiB to 5 MiB
    // adds 2 MiB to the action's total, whatever the other records have done.
    action_->setValue2(action_->getValue2() + transfer->getProgress() -
                       transfer->getPreviousProgress());
    manager_.onActionProgress(action_);
}

void TransferActionBase::reportFileProgress(const std::shared_ptr<MutableTransferData>& transfer) {
    TransferActionBase::onTransferProgress(transfer);
    manager_.onTransferProgress(transfer);
    // The size is copied only while value 1 is still 0, so a total set earlier is kept, and a
    // zero-size record leaves it unset.
    if (action_->getValue1() == 0 && transfer->getSize() != 0) action_->setValue1(transfer->getSize());
    action_->setValue2(transfer->getProgress());
    manager_.onActionProgress(action_);
}

bool TransferActionBase::safeChild(const MutableNodeData& child) {
    if (isSafeNodeName(child.getName())) return true;
    logAt(kTransferActionBaseSite, spdlog::level::err,
          "Skipping a node whose name is not a safe path: {}", child.getHandle());
    // A skipped child is counted as a failure, so the action ends with kForbidden unless an
    // earlier failure already set its error.
    countFailure(Error(kForbidden));
    return false;
}

std::vector<std::uint8_t> TransferActionBase::newFileKey(std::uint8_t scheme) const {
    auto key = api().getCryptoManager()->generateNodeKey(scheme);
    // When generateNodeKey returns null, the result is an empty vector rather than an error.
    return key ? std::vector<std::uint8_t>(key->begin(), key->end()) : std::vector<std::uint8_t>();
}

}  // namespace velmora
