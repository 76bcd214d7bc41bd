/*
 * Owns the transfer action processors. tags_ maps each action id to the owning pointer, and
 * actions_ holds non-owning pointers for each kind in arrival order. Scheduling walks a kind's
 * list from oldest to newest. Finished actions stay listed until a clear removes them from both
 * containers and passes them to release. Release defers deletion through the loop, or parks an
 * unstopped processor in retiring_ until releaseStopped finds it stopped.
 */
#include "transfer/transfer_action_queue.h"

#include <algorithm>

#include "database/mutable_transfer_data.h"
#include "loop/loop.h"
#include "transfer/transfer_action_processor.h"
#include "velmora/log_site.h"
#include "velmora/mutable_action_data.h"

namespace velmora {
namespace {
constexpr const char* kTransferActionQueueSite = "velmora::TransferActionQueue";
}  // namespace

TransferActionQueue::TransferActionQueue(Loop* loop) : loop_(loop) {}

TransferActionQueue::~TransferActionQueue() = default;

void TransferActionQueue::add(std::unique_ptr<TransferActionProcessor> action) {
    // Sequence numbers start at 1 and rise with each add, so they give the arrival order across
    // both kinds.
    action->setSequence(++sequence_);
    // Any kind other than kUpload goes into the download list.
    actions_[action->getKind() == kUpload ? kUpload : kDownload].push_back(action.get());
    const std::int32_t tag = action->getAction()->getId();
    if (auto previous = tags_.find(tag); previous != tags_.end()) {
        // One tag names one action: an older action under the same id (a caller's mistake,
        // since the API manager numbers actions uniquely) is dropped rather than left
        // unreachable by cancel and clear.
        auto& deque = actions_[previous->second->getKind() == kUpload ? kUpload : kDownload];
        deque.erase(std::remove(deque.begin(), deque.end(), previous->second.get()), deque.end());
        // The older processor leaves its list before release, so no list keeps a pointer that may
        // be deleted.
        release(previous->second.release());
    }
    tags_[tag] = std::move(action);
}

std::shared_ptr<MutableTransferData> TransferActionQueue::getNextTransfer(std::int32_t kind,
                                                                          bool& waiting) {
    waiting = false;
    // Earlier actions are asked first, and the first record found ends the walk. So `waiting`
    // reflects only the actions seen up to that one. For example, with A preparing and B yielding
    // a record, waiting is true and B's record is returned.
    for (auto* action : actions_[kind]) {
        const auto status = action->getStatus();
        if (status == kTransferActionFinished) {
            continue;
        }
        // A preparing action is not asked for records, but it still counts as waiting.
        if (status == kTransferActionPreparing) {
            waiting = true;
            continue;
        }
        bool actionWaiting = false;
        auto transfer = action->getNextTransfer(actionWaiting);
        if (actionWaiting) {
            waiting = true;
        }
        if (transfer) {
            return transfer;
        }
    }
    return nullptr;
}

TransferActionProcessor* TransferActionQueue::find(std::int32_t tag) const {
    auto found = tags_.find(tag);
    return found == tags_.end() ? nullptr : found->second.get();
}

void TransferActionQueue::cancelAction(std::int32_t tag) {
    auto* action = find(tag);
    if (!action) {
        logAt(kTransferActionQueueSite, spdlog::level::warn,
              "Transfer action to cancel not found (tag {})", tag);
        return;
    }
    if (action->getStatus() == kTransferActionFinished) {
        logAt(kTransferActionQueueSite, spdlog::level::debug,
              "Transfer action to cancel already finished (tag {})", tag);
        return;
    }
    logAt(kTransferActionQueueSite, spdlog::level::debug,
          "Transfer action to cancel found (tag {})", tag);
    action->cancel();
}

void TransferActionQueue::cancelActions(std::int32_t kind) {
    // A copy: cancelling may finish an action, whose finish may change the queue.
    const auto actions = actions_[kind];
    // The walk runs in reverse, so the newest actions are cancelled first.
    for (auto it = actions.rbegin(); it != actions.rend(); ++it) {
        if ((*it)->getStatus() != kTransferActionFinished) {
            (*it)->cancel();
        }
    }
}

void TransferActionQueue::clearFinishedAction(std::int32_t tag) {
    auto found = tags_.find(tag);
    if (found == tags_.end()) {
        logAt(kTransferActionQueueSite, spdlog::level::warn,
              "Finished transfer action to clear not found (tag {})", tag);
        return;
    }
    if (found->second->getStatus() != kTransferActionFinished) {
        logAt(kTransferActionQueueSite, spdlog::level::debug,
              "Finished transfer action to clear not finished (tag {})", tag);
        return;
    }
    logAt(kTransferActionQueueSite, spdlog::level::debug,
          "Finished transfer action to clear found (tag {})", tag);
    // Ownership leaves the map before the entry is erased, so erasing does not delete the
    // processor; release then decides when it goes.
    auto* action = found->second.release();
    tags_.erase(found);
    auto& deque = actions_[action->getKind() == kUpload ? kUpload : kDownload];
    deque.erase(std::remove(deque.begin(), deque.end(), action), deque.end());
    release(action);
}

void TransferActionQueue::clearFinishedActions(std::int32_t kind) {
    auto& deque = actions_[kind];
    for (auto it = deque.begin(); it != deque.end();) {
        if ((*it)->getStatus() != kTransferActionFinished) {
            ++it;
            continue;
        }
        auto* action = *it;
        it = deque.erase(it);
        auto found = tags_.find(action->getAction()->getId());
        // The map entry is released only when it holds this same processor, so an entry for
        // another action under the same id is left alone.
        if (found != tags_.end() && found->second.get() == action) {
            found->second.release();
            tags_.erase(found);
        }
        release(action);
    }
}

std::shared_ptr<std::vector<std::shared_ptr<ActionData>>> TransferActionQueue::getTransfers(
    std::int32_t kind, std::int32_t filter) const {
    auto list = std::make_shared<std::vector<std::shared_ptr<ActionData>>>();
    for (auto* action : actions_[kind]) {
        const auto status = action->getStatus();
        // `filter` is either one status value, kAllActions, or kUnfinishedActions, which matches
        // every status except finished.
        if (status == filter || filter == kAllActions ||
            (filter == kUnfinishedActions && status != kTransferActionFinished)) {
            list->push_back(action->getAction());
        }
    }
    return list;
}

void TransferActionQueue::release(TransferActionProcessor* action) {
    std::unique_ptr<TransferActionProcessor> owned(action);
    // A processor with operations still outstanding is kept alive, because those operations report
    // to it.
    if (!owned->isStopped()) {
        retiring_.push_back(std::move(owned));
        return;
    }
    // A deferred delete survives a release made inside the processor's own callback. When no loop
    // is running, `owned` deletes the processor on return.
    if (loop_ && loop_->isRunning()) {
        loop_->deferDelete(std::move(owned));
    }
}

void TransferActionQueue::releaseStopped() {
    for (auto it = retiring_.begin(); it != retiring_.end();) {
        if (!(*it)->isStopped()) {
            ++it;
            continue;
        }
        auto owned = std::move(*it);
        it = retiring_.erase(it);
        // A processor now stopped goes through release again, which this time hands it to the
        // loop.
        release(owned.release());
    }
}

}  // namespace velmora
