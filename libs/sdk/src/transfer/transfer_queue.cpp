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

bool TransferQueue::waitIsOver(std::int64_t failedAt, std::int64_t now) {
    return now - failedAt > kRetryHoldSeconds;
}

TransferQueue::Record* TransferQueue::slot(std::int64_t number) {
    if (number < base_ || number - base_ >= static_cast<std::int64_t>(slots_.size())) {
        return nullptr;
    }
    Record& found = slots_[static_cast<std::size_t>(number - base_)];
    return found ? &found : nullptr;
}

void TransferQueue::add(std::shared_ptr<MutableTransferData> transfer) {
    const std::int64_t number = ++counter_;
    transfer->setPriority(number);
    if (slots_.empty()) base_ = number;
    // Numbers taken by records removed from the back stay unused.
    while (base_ + static_cast<std::int64_t>(slots_.size()) < number) slots_.emplace_back();
    slots_.push_back(std::move(transfer));
    ++count_;
}

void TransferQueue::file(std::int64_t number, const MutableTransferData& record,
                         std::int64_t now) {
    const auto status = record.getStatus();
    const auto failedAt = record.getRetryTime();
    if (status == kTransferPending || (status == kTransferRetrying && waitIsOver(failedAt, now))) {
        ready_.insert(number);
    } else if (status == kTransferRetrying) {
        cooling_.emplace(failedAt, number);
    } else {
        parked_.insert(number);
    }
}

void TransferQueue::unfile(std::int64_t number, const MutableTransferData& record) {
    if (number >= fresh_) return;
    // A retrying record keeps its retry time while it cools down: it is filed under it.
    if (ready_.erase(number) == 0 && parked_.erase(number) == 0) {
        cooling_.erase({record.getRetryTime(), number});
    }
}

std::shared_ptr<MutableTransferData> TransferQueue::getNextTransfer(bool& waiting) {
    const std::int64_t now = clock_();
    bool held = false;
    // A parked record changes status behind the queue's back: its processor failed it, or
    // someone let a held one go.
    for (auto number = parked_.begin(); number != parked_.end();) {
        const MutableTransferData& parked = **slot(*number);
        const auto status = parked.getStatus();
        held = held || status == kTransferHeld;
        if (status != kTransferPending && status != kTransferRetrying) {
            ++number;
            continue;
        }
        const auto filed = *number;
        number = parked_.erase(number);
        file(filed, parked, now);
    }
    while (!cooling_.empty() && waitIsOver(cooling_.begin()->first, now)) {
        ready_.insert(cooling_.begin()->second);
        cooling_.erase(cooling_.begin());
    }
    // The first record, by number, of the fresh ones and the ready ones wins if it still is
    // ready; one found otherwise is filed anew.
    const auto end = base_ + static_cast<std::int64_t>(slots_.size());
    for (;;) {
        fresh_ = std::max(fresh_, base_);
        while (fresh_ < end && !slot(fresh_)) ++fresh_;
        std::int64_t number = fresh_;
        if (!ready_.empty() && *ready_.begin() < number) number = *ready_.begin();
        if (number >= end) break;
        const Record* found = slot(number);
        if (!found) {  // a cooling record removed after its retry time was changed
            ready_.erase(number);
            continue;
        }
        const Record& next = *found;
        const auto status = next->getStatus();
        if (status == kTransferPending ||
            (status == kTransferRetrying && waitIsOver(next->getRetryTime(), now))) {
            waiting = true;
            return next;
        }
        held = held || status == kTransferHeld;
        if (number == fresh_) {
            ++fresh_;
        } else {
            ready_.erase(number);
        }
        file(number, *next, now);
    }
    waiting = held || !cooling_.empty();
    return nullptr;
}

void TransferQueue::remove(const std::shared_ptr<MutableTransferData>& transfer) {
    if (!transfer) return;
    const auto number = transfer->getPriority();
    Record* found = slot(number);
    if (!found || *found != transfer) return;
    unfile(number, *transfer);
    found->reset();
    --count_;
    while (!slots_.empty() && !slots_.front()) {
        slots_.pop_front();
        ++base_;
    }
}

std::shared_ptr<MutableTransferData> TransferQueue::back() {
    while (!slots_.empty() && !slots_.back()) slots_.pop_back();
    if (slots_.empty()) {
        return nullptr;
    }
    const auto number = base_ + static_cast<std::int64_t>(slots_.size()) - 1;
    unfile(number, *slots_.back());
    auto record = std::move(slots_.back());
    slots_.pop_back();
    --count_;
    return record;
}

void TransferQueue::clear() {
    slots_.clear();
    ready_.clear();
    cooling_.clear();
    parked_.clear();
    count_ = 0;
}

}  // namespace velmora
