#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "transfer/transfer_kind.h"

namespace velmora {

class ActionData;
class Loop;
class MutableTransferData;
class TransferActionProcessor;

// The transfer actions of both kinds in arrival order, findable by their action's id (the tag).
// It picks the next transfer of a kind and serves cancel, clear and list. Owns the actions;
// a removed one goes to the loop's deferred deletion, since removal may happen inside one of
// its own callbacks. SDK loop only.
class TransferActionQueue {
public:
    // Filters of getTransfers beyond a status number.
    static constexpr std::int32_t kAllActions = 5;
    static constexpr std::int32_t kUnfinishedActions = 6;

    // `loop` (not owned, may be null: removed actions are then deleted at once).
    explicit TransferActionQueue(Loop* loop);
    ~TransferActionQueue();
    TransferActionQueue(const TransferActionQueue&) = delete;
    TransferActionQueue& operator=(const TransferActionQueue&) = delete;

    void add(std::unique_ptr<TransferActionProcessor> action);
    // The first transfer of the kind that can start now, or null; `waiting` tells whether some
    // action or record of the kind waits (preparing, held or retrying).
    std::shared_ptr<MutableTransferData> getNextTransfer(std::int32_t kind, bool& waiting);
    // The queued action of `tag`, or null.
    TransferActionProcessor* find(std::int32_t tag) const;
    void cancelAction(std::int32_t tag);
    void cancelActions(std::int32_t kind);
    // A cleared action leaves the lists at once; one that has not stopped yet is kept out of
    // sight until it has (releaseStopped), since its outstanding operations report to it.
    void clearFinishedAction(std::int32_t tag);
    void clearFinishedActions(std::int32_t kind);
    // Frees the cleared actions that have stopped meanwhile.
    void releaseStopped();
    // The action data of the kind's actions whose status passes `filter` (a status number,
    // kAllActions or kUnfinishedActions), in queue order.
    std::shared_ptr<std::vector<std::shared_ptr<ActionData>>> getTransfers(std::int32_t kind,
                                                                          std::int32_t filter) const;

private:
    // Frees the action now when it has stopped, otherwise once it has.
    void release(TransferActionProcessor* action);

    Loop* const loop_;
    std::array<std::deque<TransferActionProcessor*>, kTransferKindCount> actions_;
    std::map<std::int32_t, std::unique_ptr<TransferActionProcessor>> tags_;
    // Cleared actions still waiting for their outstanding operations.
    std::vector<std::unique_ptr<TransferActionProcessor>> retiring_;
    std::uint64_t sequence_ = 0;
};

}  // namespace velmora
