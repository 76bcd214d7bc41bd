// Archiving 1 GiB of mixed files (half text, half random bytes, from 64 KiB to 16 MiB) through
// the ZIP module, beside `zip -r` at the same deflate level (6) on the same files in the same
// run. The goal is at least 0.9x zip's speed. Both read the files from the page cache; the
// module's caller reads each file in 1 MiB blocks and keeps up to 8 writes in flight, as a
// download hands its chunks on. TMPDIR=/dev/shm keeps disk write-back out of the comparison.
#include "loop/libuv_loop.h"
#include "interleaved_runs.h"
#include "support/temp_folder.h"
#include "zip/tesk_zip.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace velmora {
namespace {

constexpr uint64_t kTotalSize = uint64_t{1} << 30;
constexpr std::size_t kSizes[] = {64 << 10, 256 << 10, 1 << 20, 4 << 20, 16 << 20};

// The files to archive, made once for both benchmarks.
class Source {
public:
    Source() {
        std::mt19937_64 random(42);
        static const char* const words[] = {"archive ", "entry ",   "deflate\n", "header ",
                                            "central ", "record ",  "offset ",   "local ",
                                            "data, ",   "size. ",   "the ",      "of "};
        uint64_t total = 0;
        for (std::size_t i = 0; total < kTotalSize; ++i) {
            const bool text = i % 2 == 0;
            const std::size_t size = kSizes[(i / 2) % std::size(kSizes)];
            const std::string name = std::string(text ? "text/" : "random/") + "d" +
                                     std::to_string(i % 7) + "/f" + std::to_string(i);
            std::string content;
            content.reserve(size);
            while (content.size() < size) {
                if (text) {
                    content += words[random() % std::size(words)];
                } else {
                    uint64_t value = random();
                    content.append(reinterpret_cast<const char*>(&value), sizeof(value));
                }
            }
            content.resize(size);
            const std::filesystem::path file = folder_.path() / "data" / name;
            std::filesystem::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary).write(content.data(), content.size());
            files_.push_back("data/" + name);
            total += size;
        }
        bytes_ = total;
    }
    const std::vector<std::string>& files() const { return files_; }
    uint64_t bytes() const { return bytes_; }
    std::string file(const std::string& name) const { return folder_.file(name); }
    std::string folder() const { return folder_.path().string(); }

private:
    test::TempFolder folder_;
    std::vector<std::string> files_;
    uint64_t bytes_ = 0;
};

Source& source() {
    static Source shared;
    return shared;
}

// Counts the module's results and lets the caller wait until few enough are outstanding.
class InFlight {
public:
    ZipModule::Callback next() {
        std::lock_guard lock(mutex_);
        ++issued_;
        return [this](int32_t result) {
            std::lock_guard lock(mutex_);
            ok_ = ok_ && result >= 0;
            ++arrived_;
            changed_.notify_all();
        };
    }
    void waitForAtMost(uint64_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return issued_ - arrived_ <= count; });
    }
    bool ok() {
        std::lock_guard lock(mutex_);
        return ok_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t issued_ = 0;
    uint64_t arrived_ = 0;
    bool ok_ = true;
};

// Runs one module operation and waits for its result.
template <typename Start>
int32_t awaitResult(Start start) {
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<int32_t> value;
    start([&](int32_t result) {
        std::lock_guard lock(mutex);
        value = result;
        arrived.notify_all();
    });
    std::unique_lock lock(mutex);
    arrived.wait(lock, [&] { return value.has_value(); });
    return *value;
}

double archiveMiB(const std::string& archive) {
    std::error_code error;
    return static_cast<double>(std::filesystem::file_size(archive, error)) / (1 << 20);
}

constexpr std::size_t kBlock = 1 << 20;
constexpr uint64_t kWritesInFlight = 8;

// One archive of every source file through the module; false when any step failed.
bool archiveThroughModule(ZipModule& zip, const Source& files, const std::string& archive) {
    const int32_t id = awaitResult([&](auto done) { zip.open(archive, done); });
    if (id < 0) {
        return false;
    }
    InFlight flight;
    for (const std::string& name : files.files()) {
        zip.entryOpen(id, name, flight.next());
        int fd = ::open(files.file(name).c_str(), O_RDONLY);
        if (fd < 0) {
            return false;
        }
        for (;;) {
            std::vector<uint8_t> block(kBlock);
            ssize_t got = ::read(fd, block.data(), block.size());
            if (got <= 0) {
                break;
            }
            block.resize(static_cast<std::size_t>(got));
            zip.entryWrite(id, std::move(block), flight.next());
            flight.waitForAtMost(kWritesInFlight);
        }
        ::close(fd);
        zip.entryClose(id, flight.next());
    }
    flight.waitForAtMost(0);
    return flight.ok() && awaitResult([&](auto done) { zip.close(id, done); }) == 0;
}

void BM_ZipModule(benchmark::State& state) {
    spdlog::set_level(spdlog::level::info);
    const Source& files = source();  // made outside the timed loop
    LibuvLoop zipLoop;
    LibuvLoop resultLoop;
    zipLoop.start();
    resultLoop.start();
    {
        TeskZip zip(&zipLoop, &resultLoop);
        for (auto _ : state) {
            if (!archiveThroughModule(zip, files, files.file("module.zip"))) {
                state.SkipWithError("the module failed");
                break;
            }
        }
        zipLoop.stop();
        zipLoop.join();
        resultLoop.stop();
        resultLoop.join();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * files.bytes()));
    state.counters["archive_MiB"] = archiveMiB(files.file("module.zip"));
}
BENCHMARK(BM_ZipModule)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_ZipCommand(benchmark::State& state) {
    const Source& files = source();
    const std::string command = "cd '" + files.folder() +
                                "' && rm -f command.zip && zip -q -r -6 command.zip data";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("zip failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * files.bytes()));
    state.counters["archive_MiB"] = archiveMiB(files.file("command.zip"));
}
BENCHMARK(BM_ZipCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
    return velmora::bench::runInterleaved(argc, argv, 3);
}
