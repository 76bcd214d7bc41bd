// Streaming reads of a 256 MiB remote file over loopback HTTPS: 10,000 reads of 64 KiB at
// random offsets (two or eight in flight), with the blocks fetched per read (read-ahead included) and
// the peak resident memory while they run, whose growth must stay within the block cache's cap
// plus 32 MiB; then 10,000 reads inside a 32 MiB window that is already cached, which fetch
// nothing.
#include <benchmark/benchmark.h>

#include <fstream>
#include <random>

#include <spdlog/spdlog.h>

#include "cloud_client.h"
#include "http/curl_http.h"
#include "interleaved_runs.h"
#include "loopback_bench_client.h"
#include "platform/process_memory.h"
#include "request/get_nodes_request.h"
#include "stream_client.h"
#include "support/loopback_transfer_storage.h"
#include "support/temp_folder.h"
#include "transfer/streaming_manager.h"
#include "transfer_client.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Action = std::shared_ptr<MutableActionData>;
constexpr std::int64_t kMiB = 1048576;
constexpr std::int64_t kFileSize = 256 * kMiB;
constexpr std::int64_t kReadSize = 64 * 1024;
constexpr int kReads = 10000;

// Lets the kernel's peak resident size start again from the current size.
void resetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// One logged-in client of the loopback cloud with a 256 MiB file uploaded, made once.
struct Setup : LoopbackBenchClient {
    Setup() {
        reader = std::make_unique<test::StreamClient>(*client);
        const auto source = folder.file("source");
        {
            std::ofstream out(source, std::ios::binary);
            for (std::int64_t i = 0; i < kFileSize / kMiB; ++i) {
                const Bytes piece = test::patternedBytes(kMiB, static_cast<std::uint32_t>(i));
                out.write(reinterpret_cast<const char*>(piece.data()), kMiB);
            }
        }
        auto outcome = runner->run(0, {runner->upload(source, cloud.rootIds().at(0))});
        if (outcome.finished && !outcome.nodes.empty()) {
            prototype = reader->read(outcome.nodes.front()->getId(), 0, 1);
        }
        std::filesystem::remove(source);
    }

    // A read of [start, start + size) made like the prototype (node, key, scheme).
    Action read(std::int64_t start, std::int64_t size) const {
        static std::int32_t nextId = 100000;
        auto action = std::make_shared<MutableActionData>(ActionType::STREAM);
        action->setId(nextId++);
        action->setNodeId2(prototype->getNodeId2());
        action->setKeyMaterial(key_slot::kKey, *prototype->getKeyMaterial(key_slot::kKey));
        action->setCryptoScheme(prototype->getCryptoScheme());
        action->setStartOffset(start);
        action->setValue3(start + size);
        return action;
    }

    // Runs the reads `batch` at a time; false when one failed.
    bool run(const std::vector<Action>& reads, std::size_t batch) {
        for (std::size_t i = 0; i < reads.size(); i += batch) {
            std::vector<Action> part(reads.begin() + static_cast<std::ptrdiff_t>(i),
                                     reads.begin() + static_cast<std::ptrdiff_t>(std::min(reads.size(), i + batch)));
            if (!reader->stream(part)) return false;
            for (const auto& action : part) {
                if (!action->getError().isSuccess()) return false;
                // The caller's buffers are not the streaming manager's memory: let them go.
                action->setBytes({});
            }
            reader->forgetFinished();
        }
        return true;
    }

    std::unique_ptr<test::StreamClient> reader;
    Action prototype;
};

std::unique_ptr<Setup>& instance() {
    static std::unique_ptr<Setup> setup;
    return setup;
}

Setup& setup() {
    if (!instance()) instance() = std::make_unique<Setup>();
    return *instance();
}

void BM_StreamRandomReads(benchmark::State& state) {
    auto& s = setup();
    if (!s.prototype) {
        state.SkipWithError("upload failed");
        return;
    }
    std::mt19937_64 random(7);
    std::size_t fetched = 0;
    std::int64_t reads = 0;
    double growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Action> actions;
        for (int i = 0; i < kReads; ++i) {
            actions.push_back(s.read(static_cast<std::int64_t>(random() % (kFileSize - kReadSize)), kReadSize));
        }
        s.client->onLoop([&] { s.client->manager().getStreamingManager()->reset(); });
        const auto before = s.storage.chunkCount(test::LoopbackTransferStorage::kDownload);
        const auto baseline = getCurrentMemoryUsage();
        resetPeakMemory();
        state.ResumeTiming();
        if (!s.run(actions, static_cast<std::size_t>(state.range(0)))) {
            state.SkipWithError("a read failed");
            break;
        }
        state.PauseTiming();
        growth = std::max(growth, static_cast<double>(getPeakMemoryUsage() - baseline) / kMiB);
        fetched += s.storage.chunkCount(test::LoopbackTransferStorage::kDownload) - before;
        reads += kReads;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(reads);
    state.counters["reads_per_s"] = benchmark::Counter(static_cast<double>(reads), benchmark::Counter::kIsRate);
    state.counters["blocks_per_read"] = reads ? static_cast<double>(fetched) / static_cast<double>(reads) : 0;
    state.counters["peak_rss_MiB"] = static_cast<double>(getPeakMemoryUsage()) / kMiB;
    state.counters["peak_growth_MiB"] = growth;
    state.counters["limit_MiB"] = static_cast<double>(StreamingManager::kCacheBytes) / kMiB + 32;
}

void BM_StreamCachedReads(benchmark::State& state) {
    auto& s = setup();
    if (!s.prototype) {
        state.SkipWithError("upload failed");
        return;
    }
    constexpr std::int64_t kWindowStart = 100 * kMiB;
    constexpr std::int64_t kWindow = 32 * kMiB;
    // The window and the block a read at its end takes ahead of it.
    if (!s.run({s.read(kWindowStart, kWindow + kMiB)}, 1)) {
        state.SkipWithError("warming failed");
        return;
    }
    std::mt19937_64 random(9);
    std::size_t fetched = 0;
    std::int64_t reads = 0;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Action> actions;
        for (int i = 0; i < kReads; ++i) {
            actions.push_back(s.read(kWindowStart + static_cast<std::int64_t>(random() % (kWindow - kReadSize)), kReadSize));
        }
        const auto before = s.storage.chunkCount(test::LoopbackTransferStorage::kDownload);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        if (!s.run(actions, 100)) {
            state.SkipWithError("a read failed");
            break;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        fetched += s.storage.chunkCount(test::LoopbackTransferStorage::kDownload) - before;
        reads += kReads;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(reads);
    state.counters["us_per_read"] = reads ? seconds * 1e6 / static_cast<double>(reads) : 0;
    state.counters["blocks_fetched"] = static_cast<double>(fetched);
}

// The argument is the number of reads in flight. The loopback service answers on eight
// threads, each held up to a second by an idle keep-alive connection: past about eight block
// requests at once, connections wait for a free thread, so its figures measure the service.
BENCHMARK(BM_StreamRandomReads)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_StreamCachedReads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
    // The SDK's per-request lines would dominate the run.
    spdlog::set_level(spdlog::level::warn);
    const int result = velmora::bench::runInterleaved(argc, argv, 3);
    // The client before the service, and the storage's 256 MiB file with the service.
    velmora::instance().reset();
    return result;
}
