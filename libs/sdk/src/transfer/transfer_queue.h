#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <utility>

namespace velmora {

class MutableTransferData;

// The unfinished transfer records of one transfer action, in the order they were added, and the
// choice of the next one to start: the first record in that order that is pending, or retrying
// and failed more than 9 seconds ago. Held, active and cooling-down retrying records are passed
// over. SDK loop only.
//
// A record leaves once it finished (`remove`), so a tree of many files keeps only the records
// still to run. The choice never walks the records, so a queue of a million costs per record
// about what one of a thousand does: the queue files each record it has looked at by the status
// it last saw (ready, cooling down after a failure, or parked while active or held) and reads
// the statuses again only where they can have changed behind its back. The status of
// a record is set by others (the processor it was handed to, a cancel); every pass re-reads the
// parked records (a few: those handed to the processors, and held ones), the cooling ones whose
// wait is over, and the ready ones up to the one it offers. A retrying record keeps that status
// until it is offered again: only its removal ends its wait early.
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
    // Takes `transfer` out of the queue; a record not in it is ignored.
    void remove(const std::shared_ptr<MutableTransferData>& transfer);
    // Removes and returns the last record; null when empty.
    std::shared_ptr<MutableTransferData> back();
    void clear();
    std::size_t size() const { return count_; }

private:
    using Record = std::shared_ptr<MutableTransferData>;

    // The record of `number`, or null when it is not queued.
    Record* slot(std::int64_t number);
    // Files the record by the status it has now: ready (pending, or retrying with its pause
    // over), cooling down (retrying), or parked (active, held, finished).
    void file(std::int64_t number, const MutableTransferData& record, std::int64_t now);
    void unfile(std::int64_t number, const MutableTransferData& record);
    // Whether a retrying record that failed at `failedAt` may start again at `now`.
    static bool waitIsOver(std::int64_t failedAt, std::int64_t now);

    Clock clock_;
    // Slot i holds record number base_ + i, in the order of `add`. A removed record leaves an
    // empty slot until the ones before it have gone too.
    std::deque<Record> slots_;
    std::int64_t base_ = 1;
    // The records from this number on have not been looked at since they were added; the ones
    // before it are filed in one of the sets below.
    std::int64_t fresh_ = 1;
    std::size_t count_ = 0;
    std::set<std::int64_t> ready_;                             // back from a pause or hold
    std::set<std::pair<std::int64_t, std::int64_t>> cooling_;  // (failed at, number)
    std::set<std::int64_t> parked_;
    std::int64_t counter_ = 0;
};

// Seconds since 1970 from the system clock.
std::int64_t transferClockSeconds();

}  // namespace velmora
