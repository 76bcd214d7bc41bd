// Cross-thread task hand-off: tasks per second posted from the benchmark thread into a running
// LibuvLoop, beside a plain mutex-and-condition-variable queue drained by its own thread.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>

#include "loop/libuv_loop.h"

namespace {

using velmora::LibuvLoop;
using Task = std::function<void()>;

// The baseline: one queue, one consumer thread, tasks popped one at a time.
class MutexConditionQueue {
public:
    MutexConditionQueue() : consumer_([this] { run(); }) {}
    ~MutexConditionQueue() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_one();
        consumer_.join();
    }

    void post(Task task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        ready_.notify_one();
    }

private:
    void run() {
        for (;;) {
            Task task;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
                if (tasks_.empty()) {
                    return;
                }
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Task> tasks_;
    bool stopping_ = false;
    std::thread consumer_;
};

// Posts `batch` tasks and waits until the consumer has run the last one.
template <class Queue>
void handOff(benchmark::State& state, Queue& queue) {
    const auto batch = static_cast<int>(state.range(0));
    long ran = 0;  // consumer thread only; read after the last task has signalled
    for (auto _ : state) {
        std::atomic<bool> done{false};
        for (int i = 1; i < batch; ++i) {
            queue.post([&ran] { ++ran; });
        }
        queue.post([&ran, &done] {
            ++ran;
            done.store(true);
            done.notify_one();
        });
        done.wait(false);
    }
    state.SetItemsProcessed(state.iterations() * batch);
    benchmark::DoNotOptimize(ran);
}

void BM_LibuvLoopHandOff(benchmark::State& state) {
    LibuvLoop loop;
    loop.start();
    handOff(state, loop);
    loop.stop();
    loop.join();
}

void BM_MutexConditionQueueHandOff(benchmark::State& state) {
    MutexConditionQueue queue;
    handOff(state, queue);
}

BENCHMARK(BM_LibuvLoopHandOff)->Arg(10000)->UseRealTime();
BENCHMARK(BM_MutexConditionQueueHandOff)->Arg(10000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
