#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

namespace velmora {

class MutableTransferData;

// The unfinished transfer records of one transfer action, in the order they were added, and the
// choice of the next one to start: a pending record wins over any later one, a held one waits,
// and a retrying one is offered again only 10 seconds after it failed. SDK loop only.
//
// A record leaves once it finished (`remove`), so a tree of many files keeps only the records
// still to run, and the search for the next one passes only the running, held and retrying
// records ahead of it rather than every record that already finished.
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
    // Takes `transfer` out of the queue; a record not in it is ignored. The records finish
    // about in the order they started, so it is found near the front.
    void remove(const std::shared_ptr<MutableTransferData>& transfer);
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
