#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

namespace velmora {

class MutableTransferData;

// The transfer records of one transfer action, in the order they were added, and the choice of
// the next one to start: a pending record wins over any later one, a held one waits, and a
// retrying one is offered again only 10 seconds after it failed. SDK loop only.
class TransferQueue {
public:
    using Clock = std::function<std::int64_t()>;  // seconds since 1970

    explicit TransferQueue(Clock clock = {});
    TransferQueue(const TransferQueue&) = delete;
    TransferQueue& operator=(const TransferQueue&) = delete;

    // Numbers the record (its priority: 1, 2, ...) and appends it.
    void add(std::shared_ptr<MutableTransferData> transfer);
    // The record to start now, or null; `waiting` tells whether some record is pending, held or
    // retrying.
    std::shared_ptr<MutableTransferData> getNextTransfer(bool& waiting);
    // Removes and returns the last record; null when empty.
    std::shared_ptr<MutableTransferData> back();
    void clear();
    std::size_t size() const { return transfers_.size(); }

private:
    Clock clock_;
    std::deque<std::shared_ptr<MutableTransferData>> transfers_;
    std::int64_t counter_ = 0;
};

// Seconds since 1970 from the system clock.
std::int64_t transferClockSeconds();

}  // namespace velmora
