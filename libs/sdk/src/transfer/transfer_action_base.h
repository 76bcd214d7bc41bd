#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "loop/lifetime_guard.h"
#include "transfer/transfer_action_processor.h"
#include "transfer/transfer_listener.h"
#include "transfer/transfer_queue.h"
#include "velmora/error.h"

namespace velmora {

class ApiManager;
class Cloud;
class MutableNodeData;
class TransferCrypto;
class TransferManager;

// The common part of the transfer action processors: the action's records in a queue of their
// own, the status mirrored into number 2 of the action data, the roll-up of record reports into
// the action, cancel, and the two conditions that end a run: finished (the caller heard the
// end once) and stopped (no asynchronous operation of this object is outstanding).
//
// Threads: SDK loop only. The transfer action queue owns the object and defers its deletion;
// every asynchronous continuation is wrapped by `guard`, so a callback that arrives after the
// queue released the object does nothing.
class TransferActionBase : public TransferActionProcessor, public TransferListener {
public:
    TransferActionBase(TransferManager& manager, std::shared_ptr<MutableActionData> action,
                       ActionListener* callerListener, std::int32_t kind);
    ~TransferActionBase() override;

    std::shared_ptr<MutableActionData> getAction() const override { return action_; }
    std::int32_t getKind() const override { return kind_; }
    std::int32_t getStatus() const override { return status_; }
    ActionListener* getCallerListener() const override { return callerListener_; }
    std::shared_ptr<MutableTransferData> getNextTransfer(bool& waiting) override;
    // Ends every unfinished record and the action with error kCancelled; a finished action only
    // logs.
    void cancel() override;

    // Stores the record in the action.
    void onTransferStart(std::shared_ptr<MutableTransferData> transfer) override;
    // Logs the memory figures at each 100 MiB of progress.
    void onTransferProgress(std::shared_ptr<MutableTransferData> transfer) override;
    // Status 2, tells the caller, asks for a new scheduling pass.
    void onTransferError(std::shared_ptr<MutableTransferData> transfer) override;
    // Takes the record out of the queue and logs the memory figures.
    void onTransferFinish(std::shared_ptr<MutableTransferData> transfer) override;

    bool isFinished() const { return status_ == kTransferActionFinished; }
    bool isStopped() const override { return stopped_; }
    // Asynchronous operations of this object still outstanding.
    virtual std::int64_t pendingAsyncRequests() const { return activeFiles_; }

protected:
    void setStatus(std::int32_t status);
    // Status 4 and the caller hears the end, once.
    void notifyFinished();
    // Marks the object stopped when nothing is outstanding, and tells the manager, which may
    // then free it if it was cleared meanwhile.
    void notifyStopped();
    // Records that the first failure of the run was `error`; the action keeps the first one and
    // number 3 of the action counts the failures.
    void countFailure(Error error);
    // `body` when this object still exists when the continuation runs.
    template <class F>
    auto guard(F body) const {
        return guard_.wrap(std::move(body));
    }
    // A continuation that finds the action finished: undoes its count, logs `finishedLine` and
    // tries to stop. True when the caller must return.
    bool endedMeanwhile(std::int64_t& counter, const char* finishedLine);
    // A new record of this action: its kind, tag, action and listener set, pending.
    std::shared_ptr<MutableTransferData> newRecord();
    // A new record that downloads the whole of `node` with its key, counted as an active file
    // and in the action's total bytes; not queued yet.
    std::shared_ptr<MutableTransferData> newFileDownload(const MutableNodeData& node);
    // Stores the record in the action, queues it and asks for a scheduling pass of its kind.
    void queueRecord(std::shared_ptr<MutableTransferData> record);
    // Progress of a record of a many-file action: the record stored in the action, the
    // record's new bytes added to the action's 64-bit value 2, the caller told.
    void rollUpProgress(const std::shared_ptr<MutableTransferData>& transfer);
    // Progress of a one-file action: the record's size becomes the action's 64-bit value 1
    // once known, its progress value 2, and the caller is told.
    void reportFileProgress(const std::shared_ptr<MutableTransferData>& transfer);
    // Whether `child`'s name keeps it inside its folder (isSafeNodeName); one that could leave
    // it is logged and counted as failed with error kForbidden.
    bool safeChild(const MutableNodeData& child);
    // A fresh random key for a new file node of `scheme`; empty when the scheme is unknown.
    std::vector<std::uint8_t> newFileKey(std::uint8_t scheme) const;

    TransferManager& manager() const { return manager_; }
    ApiManager& api() const;
    // The node cache, for lookups; node crypto goes through nodeCrypto().
    Cloud& cloud() const;
    TransferCrypto& nodeCrypto() const;
    TransferQueue& queue() { return queue_; }

    // How many files a tree walk runs ahead of the transfers: it goes on once fewer files are
    // looked up, queued or running, so the records and listings held stay about this many
    // however big the tree is, while the processors never run short of work.
    static constexpr std::int64_t kWalkAhead = 1000;

    std::int64_t activeFiles_ = 0;

private:
    TransferManager& manager_;
    std::shared_ptr<MutableActionData> action_;
    ActionListener* const callerListener_;
    const std::int32_t kind_;
    std::int32_t status_ = kTransferActionPending;
    TransferQueue queue_;
    bool finished_ = false;
    bool stopped_ = false;
    // Last, so that every continuation's token ends before the members above go.
    LifetimeGuard guard_;
};

}  // namespace velmora
