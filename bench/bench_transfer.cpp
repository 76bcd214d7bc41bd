// Upload and download of a 256 MiB file over loopback HTTPS through the transfer engine
// (hashing, encryption, four parallel chunk requests, the file layer), beside the curl command
// line sending and fetching the same 256 chunk requests of 1 MiB to and from the same storage,
// four in parallel. Peak resident memory of the process (the in-process service included, whose
// storage is on disk) is reported as a counter. The downloads, plain and as a single-file ZIP
// archive, report the peak of their own runs (the kernel's high-water mark is reset before
// them), so their memory bounds can be compared: run each alone with --benchmark_filter.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <spdlog/spdlog.h>

#include "cloud_client.h"
#include "config/deployment_settings.h"
#include "http/curl_http.h"
#include "interleaved_runs.h"
#include "loopback_bench_client.h"
#include "platform/process_memory.h"
#include "request/get_nodes_request.h"
#include "request/download_request.h"
#include "request/upload_request.h"
#include "support/command_output.h"
#include "support/loopback_transfer_storage.h"
#include "support/temp_folder.h"
#include "transfer/transfer_manager.h"
#include "transfer_client.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::int64_t kMiB = 1048576;
constexpr std::int64_t kFileSize = 256 * kMiB;

Bytes filled(std::size_t size, std::uint32_t seed) {
    return test::patternedBytes(size, seed);
}

// One logged-in client of the loopback cloud and a 256 MiB file, made once.
struct Setup : LoopbackBenchClient {
    Setup() {
        source = folder.file("source");
        std::ofstream out(source, std::ios::binary);
        for (std::int64_t i = 0; i < kFileSize / kMiB; ++i) {
            const Bytes piece = filled(kMiB, static_cast<std::uint32_t>(i));
            out.write(reinterpret_cast<const char*>(piece.data()), kMiB);
        }
        out.close();
        chunk = folder.file("chunk");
        std::ofstream(chunk, std::ios::binary)
            .write(reinterpret_cast<const char*>(filled(kMiB, 7).data()), kMiB);
    }

    // Uploads the source as a new file (a new modification time each time, so that it is not
    // taken for the node uploaded before); the node, or null.
    std::shared_ptr<NodeData> upload() {
        std::filesystem::last_write_time(
            source, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(++touches));
        auto outcome = runner->run(0, {runner->upload(source, cloud.rootIds().at(0))});
        if (!outcome.finished || !outcome.action->getError().isSuccess() || outcome.nodes.empty())
            return nullptr;
        return outcome.nodes.front();
    }

    // A curl config that sends (or fetches) the 256 chunk requests of `link`; fetched chunks go
    // to /dev/null, or with `toFiles` each to a file of its own (the disk writes a download
    // makes).
    std::string curlConfig(const std::string& link, bool send, bool toFiles = false) {
        const auto path = folder.file(send ? "up.cfg" : toFiles ? "files.cfg" : "down.cfg");
        std::ofstream config(path);
        for (std::int64_t offset = 0; offset < kFileSize; offset += kMiB) {
            config << "url = \"" << link << "/" << offset << "-" << offset + kMiB - 1 << "\"\n"
                   << "cacert = \"" << cloud.service.caFile() << "\"\n"
                   << "header = \"Content-Type: application/octet-stream\"\n"
                   << "data-binary = \"" << (send ? "@" + chunk : std::string()) << "\"\n"
                   << "output = \""
                   << (toFiles ? folder.file("part-" + std::to_string(offset / kMiB)) : "/dev/null")
                   << "\"\n"
                   << "silent\n";
            if (offset + kMiB < kFileSize) config << "next\n";
        }
        return path;
    }

    std::string source;
    std::string chunk;
    std::shared_ptr<NodeData> downloadable;
    int touches = 0;
};

std::unique_ptr<Setup>& instance() {
    static std::unique_ptr<Setup> setup;
    return setup;
}

Setup& setup() {
    if (!instance()) instance() = std::make_unique<Setup>();
    return *instance();
}

// Starts the process's peak resident memory afresh from its current size.
void resetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

void report(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFileSize);
    state.counters["peak_rss_MiB"] = static_cast<double>(getPeakMemoryUsage()) / kMiB;
}

void BM_TransferUpload(benchmark::State& state) {
    auto& s = setup();
    for (auto _ : state) {
        auto node = s.upload();
        if (!node) {
            state.SkipWithError("upload failed");
            break;
        }
        s.downloadable = node;
    }
    report(state);
}

void BM_CurlCommandLineUpload(benchmark::State& state) {
    auto& s = setup();
    for (auto _ : state) {
        state.PauseTiming();
        auto action = std::make_shared<MutableActionData>(26);
        action->setFileSize(kFileSize);
        s.client->send(std::make_shared<UploadRequest>(action));
        const auto config = s.curlConfig(action->getText3String(), true);
        state.ResumeTiming();
        test::commandOutput("curl -s --parallel --parallel-max 4 -K '" + config + "'");
    }
    report(state);
}

void BM_TransferDownload(benchmark::State& state) {
    auto& s = setup();
    if (!s.downloadable) s.downloadable = s.upload();
    const auto target = s.folder.file("target");
    resetPeakMemory();
    for (auto _ : state) {
        auto outcome = s.runner->run(1, {s.runner->download(s.downloadable->getId(), target)});
        if (!outcome.finished || !outcome.action->getError().isSuccess()) {
            state.SkipWithError("download failed");
            break;
        }
    }
    report(state);
}

// Hears the end of the actions handed straight to the transfer manager.
struct FinishWaiter : ActionListener {
    void onActionFinish(std::shared_ptr<ActionData> action) override {
        std::lock_guard lock(mutex);
        finished = action->getId();
        changed.notify_all();
    }
    bool wait(std::int32_t id) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::minutes(20), [&] { return finished == id; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::int32_t finished = 0;
};

// The same node downloaded into a ZIP archive of one entry (deflated at level 6).
void BM_TransferDownloadZip(benchmark::State& state) {
    auto& s = setup();
    if (!s.downloadable) s.downloadable = s.upload();
    const auto& node = *s.downloadable;
    FinishWaiter waiter;
    std::int32_t ids = 1000000;
    resetPeakMemory();
    for (auto _ : state) {
        auto action = std::make_shared<MutableActionData>(ActionType::DOWNLOAD_ZIP);
        action->setId(++ids);
        action->setNode(s.downloadable);
        action->setNumber1(kNodeFile);
        action->setNodeId2(node.getId());
        action->setFileSize(node.getSize());
        action->setCryptoScheme(node.getScheme());
        action->setKeyMaterial(key_slot::kKey, *node.getKey());
        action->setText5(s.folder.file("zipped"));
        s.client->onLoop([&] {
            s.client->manager().getTransferManager()->processTransferAction(action, &waiter);
        });
        if (!waiter.wait(action->getId()) || !action->getError().isSuccess() ||
            std::filesystem::file_size(s.folder.file("zipped.zip")) < kMiB) {
            state.SkipWithError("ZIP download failed");
            break;
        }
    }
    report(state);
}

// `toFiles`: the fetched chunks are written to files, as the transfer engine writes its file.
void curlDownload(benchmark::State& state, bool toFiles) {
    auto& s = setup();
    if (!s.downloadable) s.downloadable = s.upload();
    auto action = std::make_shared<MutableActionData>(27);
    action->setNodeId2(s.downloadable->getId());
    s.client->send(std::make_shared<DownloadRequest>(action));
    const auto config = s.curlConfig(action->getText3String(), false, toFiles);
    for (auto _ : state) {
        test::commandOutput("curl -s --parallel --parallel-max 4 -K '" + config + "'");
    }
    report(state);
}

void BM_CurlCommandLineDownload(benchmark::State& state) {
    curlDownload(state, false);
}

void BM_CurlCommandLineDownloadToFiles(benchmark::State& state) {
    curlDownload(state, true);
}

BENCHMARK(BM_TransferUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_CurlCommandLineUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_TransferDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_TransferDownloadZip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_CurlCommandLineDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_CurlCommandLineDownloadToFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
    // The SDK's per-request info lines would dominate the run.
    spdlog::set_level(spdlog::level::warn);
    const int result = velmora::bench::runInterleaved(argc, argv, 3);
    // Dropped before exit so that its temporary folder (two 256 MiB files) goes with it.
    velmora::instance().reset();
    return result;
}
