// Choosing the next transfer among the records of one action (TransferQueue), at 1k to 1M
// records, reported per record ("per_record", in seconds): the cost of one choice should not
// grow with the number of records queued. Two runs of the records through the queue:
// - straight: every record is added, then offered, started and finished in turn;
// - through an outage: every record is offered and fails (it rests before it may be retried),
//   then, once the pause is over, each is offered again and finishes.
// The records are made before the timed part; adding them is timed.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "database/mutable_transfer_data.h"
#include "interleaved_runs.h"
#include "transfer/transfer_queue.h"

namespace velmora {
namespace {

using Records = std::vector<std::shared_ptr<MutableTransferData>>;

Records makeRecords(std::int64_t count) {
    Records records;
    records.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        records.push_back(std::make_shared<MutableTransferData>());
    }
    return records;
}

void queueAll(TransferQueue& queue, const Records& records) {
    for (const auto& record : records) {
        record->setStatus(kTransferPending);
        queue.add(record);
    }
}

// Offers, starts and finishes every record the queue offers; how many it offered.
std::int64_t finishAll(TransferQueue& queue) {
    std::int64_t offered = 0;
    bool waiting = false;
    while (auto next = queue.getNextTransfer(waiting)) {
        next->setStatus(kTransferActive);
        next->setStatus(kTransferFinished);
        queue.remove(next);
        ++offered;
    }
    return offered;
}

void perRecord(benchmark::State& state, std::int64_t count) {
    state.counters["per_record"] = benchmark::Counter(
        static_cast<double>(count),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_TransferQueueStraightRun(benchmark::State& state) {
    const std::int64_t count = state.range(0);
    const Records records = makeRecords(count);
    for (auto _ : state) {
        TransferQueue queue([] { return std::int64_t{1000}; });
        queueAll(queue, records);
        benchmark::DoNotOptimize(finishAll(queue));
    }
    perRecord(state, count);
}

void BM_TransferQueueThroughAnOutage(benchmark::State& state) {
    const std::int64_t count = state.range(0);
    const Records records = makeRecords(count);
    for (auto _ : state) {
        std::int64_t now = 1000;
        TransferQueue queue([&now] { return now; });
        queueAll(queue, records);
        bool waiting = false;
        while (auto next = queue.getNextTransfer(waiting)) {
            next->setStatus(kTransferActive);
            next->setStatus(kTransferRetrying);
            next->setRetryTime(now);
        }
        now += 10;
        benchmark::DoNotOptimize(finishAll(queue));
    }
    perRecord(state, count);
}

BENCHMARK(BM_TransferQueueStraightRun)
    ->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TransferQueueThroughAnOutage)
    ->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
    return velmora::bench::runInterleaved(argc, argv, 5);
}
