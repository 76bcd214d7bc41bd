#pragma once
#include <cstdint>
#include <memory>

namespace velmora {

class ActionListener;
class MutableActionData;
class MutableTransferData;

// Status of a transfer action as a whole, mirrored into number 2 of its action data.
enum TransferActionStatus : std::int32_t {
    kTransferActionPreparing = 0,
    kTransferActionPending = 1,
    kTransferActionRetrying = 2,
    kTransferActionActive = 3,
    kTransferActionFinished = 4,
};

// One transfer action (a single file, a folder, a backup run, a ZIP download) as the transfer
// manager and its queue see it: it splits the action into transfer records, hands them out one
// at a time, and reports the action's progress and end to the transfer manager (its action
// listener), which forwards them to the caller's listener that this object keeps.
//
// Threads: SDK loop only. Owned by the transfer action queue, which hands it to the loop's
// deferred deletion when it is removed and stopped, since that can happen inside one of its
// own callbacks.
class TransferActionProcessor {
public:
    TransferActionProcessor() = default;
    TransferActionProcessor(const TransferActionProcessor&) = delete;
    TransferActionProcessor& operator=(const TransferActionProcessor&) = delete;
    virtual ~TransferActionProcessor() = default;

    virtual std::shared_ptr<MutableActionData> getAction() const = 0;
    // kUpload or kDownload.
    virtual std::int32_t getKind() const = 0;
    // A TransferActionStatus value.
    virtual std::int32_t getStatus() const = 0;
    // The listener the caller gave the action; kept here, never in the action data, whose
    // listener slot belongs to the backup scheduler. Not owned.
    virtual ActionListener* getCallerListener() const = 0;
    // The next record to start, or null; `waiting` is set when some record of the action is
    // held or retrying (or pending).
    virtual std::shared_ptr<MutableTransferData> getNextTransfer(bool& waiting) = 0;
    // Stops the action: its unfinished records are cancelled and it finishes with error kCancelled.
    virtual void cancel() = 0;
    // Whether none of its asynchronous operations (records, requests, file steps) is
    // outstanding any more; the queue frees a cleared action only then, since those operations
    // report to it. An action without operations of its own is always stopped.
    virtual bool isStopped() const { return true; }

    // Arrival number given by the queue.
    void setSequence(std::uint64_t sequence) { sequence_ = sequence; }
    std::uint64_t getSequence() const { return sequence_; }

private:
    std::uint64_t sequence_ = 0;
};

}  // namespace velmora
