// Whole-file read and write of a 256 MiB file through the file layer, beside `cp` of the same
// file in the same run. Both copy through the page cache; the goal is at least 0.8x cp's speed.
// The files live in the temporary folder: TMPDIR=/dev/shm keeps disk write-back (and other
// programs' disk traffic) out of the comparison.
#include "filesystem/libuv_filesystem.h"
#include "loop/libuv_loop.h"
#include "interleaved_runs.h"
#include "support/temp_folder.h"

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace velmora {
namespace {

constexpr size_t kFileSize = 256 << 20;

// One source file shared by both benchmarks.
class Source {
public:
    Source() {
        std::vector<char> content(kFileSize);
        std::mt19937_64 random(42);
        for (size_t i = 0; i < content.size(); i += 8) {
            uint64_t value = random();
            std::memcpy(content.data() + i, &value, 8);
        }
        std::ofstream(path(), std::ios::binary).write(content.data(), content.size());
    }
    std::string path() const { return folder_.file("source"); }
    std::string target(const char* name) const { return folder_.file(name); }

private:
    test::TempFolder folder_;
};

Source& source() {
    static Source shared;
    return shared;
}

void BM_ReadFileWriteFile(benchmark::State& state) {
    spdlog::set_level(spdlog::level::info);
    LibuvLoop fsLoop;
    LibuvLoop resultLoop;
    fsLoop.start();
    resultLoop.start();
    LibuvFilesystem fs(&fsLoop, &resultLoop);
    const std::string path = source().path();  // made outside the timed loop
    const std::string target = source().target("module-copy");
    bool allOk = true;
    for (auto _ : state) {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        std::unique_ptr<std::vector<uint8_t>> held;
        fs.readFile(path, [&](std::unique_ptr<std::vector<uint8_t>> data) {
            if (!data) {
                allOk = false;
                std::lock_guard lock(mutex);
                done = true;
                finished.notify_one();
                return;
            }
            held = std::move(data);
            fs.writeFile(target, held->data(), static_cast<uint32_t>(held->size()),
                         [&](bool ok) {
                             allOk = allOk && ok;
                             std::lock_guard lock(mutex);
                             done = true;
                             finished.notify_one();
                         });
        });
        std::unique_lock lock(mutex);
        finished.wait(lock, [&] { return done; });
    }
    if (!allOk) {
        state.SkipWithError("readFile or writeFile failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize);
    fsLoop.stop();
    fsLoop.join();
    resultLoop.stop();
    resultLoop.join();
}
BENCHMARK(BM_ReadFileWriteFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void BM_Cp(benchmark::State& state) {
    const std::string command = "cp '" + source().path() + "' '" + source().target("cp-copy") + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("cp failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize);
}
BENCHMARK(BM_Cp)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
    return velmora::bench::runInterleaved(argc, argv, 5);
}
