#include "transfer/transfer_queue.h"

#include <algorithm>
#include <chrono>

#include "database/mutable_transfer_data.h"

namespace velmora {
namespace {
// A failed record is offered again once more than this many seconds have passed.
constexpr std::int64_t kRetryHoldSeconds = 9;
}  // namespace

std::int64_t transferClockSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TransferQueue::TransferQueue(Clock clock)
    : clock_(clock ? std::move(clock) : Clock(&transferClockSeconds)) {}

void TransferQueue::add(std::shared_ptr<MutableTransferData> transfer) {
    transfer->setPriority(++counter_);
    transfers_.push_back(std::move(transfer));
}

std::shared_ptr<MutableTransferData> TransferQueue::getNextTransfer(bool& waiting) {
    waiting = false;
    for (const auto& transfer : transfers_) {
        switch (transfer->getStatus()) {
            case kTransferPending:
                waiting = true;
                return transfer;
            case kTransferHeld:
                waiting = true;
                break;
            case kTransferRetrying:
                waiting = true;
                if (clock_() - transfer->getRetryTime() > kRetryHoldSeconds) {
                    return transfer;
                }
                break;
            default:
                break;
        }
    }
    return nullptr;
}

void TransferQueue::remove(const std::shared_ptr<MutableTransferData>& transfer) {
    const auto found = std::find(transfers_.begin(), transfers_.end(), transfer);
    if (found != transfers_.end()) transfers_.erase(found);
}

std::shared_ptr<MutableTransferData> TransferQueue::back() {
    if (transfers_.empty()) {
        return nullptr;
    }
    auto last = std::move(transfers_.back());
    transfers_.pop_back();
    return last;
}

void TransferQueue::clear() {
    transfers_.clear();
}

}  // namespace velmora
