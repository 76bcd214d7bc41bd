// Folder uploads and downloads through the transfer action processors over loopback HTTPS: a
// tree of 10,000 files of 4 KiB (100 folders of 100), beside one 40 MiB file moved through the
// same actions in the same run, so the cost each file adds is visible. Reports files per second
// and the peak resident memory of the process (the in-process service included, its storage on
// disk); the tree benchmarks also report how many times longer they take than the 40 MiB file.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>

#include <spdlog/spdlog.h>

#include "loopback_bench_client.h"
#include "platform/process_memory.h"
#include "transfer/transfer_manager.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;
constexpr std::size_t kSmall = 4096;
constexpr std::size_t kBig = 40 * 1048576;

// The shared loopback client and both local trees, made once.
struct Setup : LoopbackBenchClient {
    Setup() {
        spdlog::set_level(spdlog::level::warn);
        cloud.setPollHold(std::chrono::milliseconds(1500));
        drive = cloud.rootIds().at(0);
        // Distinct contents: no file is taken for another's copy.
        for (int f = 0; f < kFolders; ++f) {
            const auto dir = folder.file("tree/d" + std::to_string(f));
            fs::create_directories(dir);
            for (int i = 0; i < kFilesPerFolder; ++i) {
                test::writeBytes(dir + "/f" + std::to_string(i),
                                 test::patternedBytes(kSmall, static_cast<std::uint32_t>(f * 1000 + i)));
            }
        }
        fs::create_directories(folder.file("big"));
        test::writeBytes(folder.file("big/one"), test::patternedBytes(kBig, 77));
    }

    // Runs the action through the transfer manager; its error, or kUnknownError on a time-out.
    Error run(const std::shared_ptr<MutableActionData>& action) {
        return waiter.run(*client, action, std::chrono::minutes(20));
    }

    // Uploads the local folder `name` under the drive as `name` + a fresh suffix; the node's id.
    std::uint64_t upload(const std::string& name) {
        const std::string renamed = name + "-" + std::to_string(++copies);
        fs::rename(folder.file(current[name].empty() ? name : current[name]), folder.file(renamed));
        current[name] = renamed;
        auto action = std::make_shared<MutableActionData>(ActionType::UPLOAD);
        action->setNumber1(kNodeFolder);
        action->setText5(folder.file(renamed));
        action->setNodeId3(drive);
        if (!run(action).isSuccess()) return 0;
        auto node = client->call<std::shared_ptr<MutableNodeData>>(
            [&](Cloud& c, auto done) { c.getNodeByName(drive, renamed, done); });
        return node ? node->getId() : 0;
    }

    bool download(std::uint64_t id) {
        auto node = client->call<std::shared_ptr<MutableNodeData>>(
            [&](Cloud& c, auto done) { c.getNodeById(id, done); });
        if (!node) return false;
        auto action = std::make_shared<MutableActionData>(ActionType::DOWNLOAD);
        action->setNode(node);
        action->setNumber1(kNodeFolder);
        action->setNodeId2(id);
        action->setText5(folder.file("down-" + std::to_string(++copies)));
        const bool ok = run(action).isSuccess();
        fs::remove_all(folder.file("down-" + std::to_string(copies)));
        return ok;
    }

    std::uint64_t drive = 0;
    std::map<std::string, std::string> current;
    std::map<std::string, std::uint64_t> uploaded;
    std::map<std::string, double> seconds;
    int copies = 0;
    TransferActionWaiter waiter{70000};
};

// Destroyed at exit, so the client stops first and the local trees and storage are removed.
Setup& setup() {
    static Setup instance;
    return instance;
}

// One folder action on `name` per iteration, timed; counters: files per second, peak memory,
// and for the tree its time over the single file's.
void folderBenchmark(benchmark::State& state, const std::string& name, bool upload, int files) {
    auto& s = setup();
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        bool ok = false;
        if (upload) {
            const auto id = s.upload(name);
            s.uploaded[name] = id;
            ok = id != 0;
        } else {
            ok = s.uploaded[name] != 0 && s.download(s.uploaded[name]);
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!ok) {
            state.SkipWithError("transfer failed");
            return;
        }
    }
    const double each = total / static_cast<double>(state.iterations());
    const std::string key = name + (upload ? "-up" : "-down");
    s.seconds[key] = each;
    state.counters["files_per_s"] = files / each;
    state.counters["peak_rss_MiB"] = static_cast<double>(getPeakMemoryUsage()) / 1048576.0;
    const std::string single = std::string("big") + (upload ? "-up" : "-down");
    if (name != "big" && s.seconds.count(single)) {
        state.counters["x_single_40MiB"] = each / s.seconds[single];
    }
}

void BM_UploadOne40MiBFile(benchmark::State& state) { folderBenchmark(state, "big", true, 1); }
void BM_DownloadOne40MiBFile(benchmark::State& state) { folderBenchmark(state, "big", false, 1); }
void BM_UploadTreeOf10000Files(benchmark::State& state) {
    folderBenchmark(state, "tree", true, kFolders * kFilesPerFolder);
}
void BM_DownloadTreeOf10000Files(benchmark::State& state) {
    folderBenchmark(state, "tree", false, kFolders * kFilesPerFolder);
}

// In this order: each download needs its upload, and the tree compares with the single file.
BENCHMARK(BM_UploadOne40MiBFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_DownloadOne40MiBFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_UploadTreeOf10000Files)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_DownloadTreeOf10000Files)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace velmora

BENCHMARK_MAIN();
