// The cloud node cache over a cache file of about 1,000,000 nodes: opening and loading the
// cache, bringing a folder of 10,000 and of 100,000 children into memory (per-node time, goal:
// the large folder within 1.2x of the small one), resolving and writing a path at depth 64,
// the children of one small folder not in memory (goal: under 1 ms), a memory purge from above
// the band down to its target, and resident memory and heap per node held.
// Over accounts of 1,000, 10,000, 100,000 and 1,000,000 files: the identical-node lookup by
// full hash that precedes every upload of a small file, and the similar-node lookup by sparse
// hash that precedes a large one (goal: under 1 ms at 1,000,000, whatever the account's size).
// The file lives in the temporary folder: TMPDIR=/dev/shm keeps the disk out of the figures.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <spdlog/spdlog.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cloud/cloud.h"
#include "cloud/node_memory.h"
#include "database/mutable_node_data.h"
#include "database/sqlite_database.h"
#include "loop/libuv_loop.h"
#include "support/temp_folder.h"

namespace velmora {
namespace {

constexpr std::uint64_t kAccount = 77;
constexpr char kSession[] = "benchses";
constexpr std::uint64_t kDrive = 1;
constexpr std::uint64_t kBigFolder = 100;    // 100,000 files
constexpr std::uint64_t kMidFolder = 101;    // 10,000 files
constexpr std::uint64_t kChainTop = 200;     // l1 .. l64, one below the other
constexpr std::uint64_t kFirstFiller = 300;  // 890 folders of 1,000 files
constexpr int kChainDepth = 64;
constexpr int kFillerFolders = 890;
constexpr int kFillerFiles = 1000;

// The SDK loop, the database loop, the database and the cache, with blocking calls.
class Rig {
public:
    explicit Rig(const std::string& folder) {
        sdkLoop_.start();
        databaseLoop_.start();
        database_ = std::make_unique<SQLiteDatabase>(&databaseLoop_, &sdkLoop_);
        cloud_ = std::make_unique<Cloud>(nullptr, database_.get(), &sdkLoop_, folder);
    }
    ~Rig() {
        run<int>([this](auto done) {
            cloud_.reset();
            done(0);
        });
        databaseLoop_.stop();
        databaseLoop_.join();
        sdkLoop_.stop();
        sdkLoop_.join();
    }

    // Runs `start(done)` on the SDK loop and waits for done's value.
    template <class Result, class Start>
    Result run(Start start) {
        std::promise<Result> result;
        sdkLoop_.post(
            [&] { start([&result](Result value) { result.set_value(std::move(value)); }); });
        return result.get_future().get();
    }
    void open() {
        run<int>([this](auto done) {
            cloud_->initialize({1}, {2}, {3}, {4}, kSession, kAccount, [done] { done(0); });
        });
    }
    bool load() {
        return run<bool>([this](auto done) { cloud_->loadCache(done); });
    }
    void reset() {
        run<int>([this](auto done) { cloud_->reset([done] { done(0); }); });
    }
    std::size_t children(std::uint64_t parent) {
        return run<std::size_t>([this, parent](auto done) {
            cloud_->getChildNodes(parent, 0, [done](std::shared_ptr<Cloud::NodeList> list) {
                done(list ? list->size() : 0);
            });
        });
    }
    std::uint64_t resolve(const std::string& path) {
        return run<std::uint64_t>([this, &path](auto done) {
            cloud_->getNode(path, [done](std::shared_ptr<MutableNodeData> node, std::string rest) {
                done(node && rest.empty() ? node->getId() : 0);
            });
        });
    }
    std::string pathOf(std::uint64_t id) {
        return run<std::string>([this, id](auto done) { cloud_->getNodePath(id, done); });
    }
    std::int32_t count() {
        return run<std::int32_t>([this](auto done) { done(cloud_->getNodeCount()); });
    }
    // The id of the node that the identical-node lookup (full hash and size) or the
    // similar-node lookup (sparse hash, size and modification time) finds; 0 for none.
    std::uint64_t identical(const std::vector<std::uint8_t>& hash, std::uint64_t size) {
        return run<std::uint64_t>([this, &hash, size](auto done) {
            cloud_->getIdenticalNode(hash, size, [done](std::shared_ptr<MutableNodeData> node) {
                done(node ? node->getId() : 0);
            });
        });
    }
    std::uint64_t similar(const std::vector<std::uint8_t>& hash, std::uint64_t size,
                          std::uint64_t mtime) {
        return run<std::uint64_t>([this, &hash, size, mtime](auto done) {
            cloud_->getSimilarNode(
                hash, size, mtime,
                [done](std::shared_ptr<MutableNodeData> node) { done(node ? node->getId() : 0); });
        });
    }

private:
    LibuvLoop sdkLoop_;
    LibuvLoop databaseLoop_;
    std::unique_ptr<SQLiteDatabase> database_;
    std::unique_ptr<Cloud> cloud_;
};

std::string chainPath() {
    std::string path;
    for (int level = 1; level <= kChainDepth; ++level) {
        path += "/l" + std::to_string(level);
    }
    return path;
}

// A cache file that the cache creates with its own schema; `fill` then puts the rows in through
// the sqlite3 C API in one transaction, as a session that had stored them would have left them.
class CacheFile {
public:
    // One node row. Files carry the hashes of fileHashes().
    using AddNode = std::function<void(std::uint64_t id, int type, const std::string& name,
                                       std::uint64_t parent, int depth)>;

    explicit CacheFile(const std::function<void(const AddNode&)>& fill) {
        spdlog::set_level(spdlog::level::warn);
        {
            Rig rig(folder_.path().string());
            rig.open();
            rig.reset();
        }
        sqlite3* db = nullptr;
        sqlite3_open(path().c_str(), &db);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_exec(db,
                     "INSERT INTO account (id, status) VALUES (77, 1000);"
                     "INSERT INTO filesystem (id, type) VALUES (32768, 0), (65536, 0), "
                     "(98304, 0), (131072, 0), (163840, 0), (229376, 0)",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO nodes (id, type, name, subject, parent, filesystem, size, "
                           "ctime, mtime, depth, flags, full, fhash, shash) VALUES (?, ?, ?, ?, "
                           "?, ?, ?, ?, ?, ?, 0, 0, ?, ?)",
                           -1, &insert, nullptr);
        const AddNode add = [&](std::uint64_t id, int type, const std::string& name,
                                std::uint64_t parent, int depth) {
            sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(id));
            sqlite3_bind_int(insert, 2, type);
            sqlite3_bind_text(insert, 3, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 4, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert, 5, static_cast<sqlite3_int64>(parent));
            sqlite3_bind_int64(insert, 6, 32768);
            sqlite3_bind_int64(insert, 7, static_cast<sqlite3_int64>(fileSize(id)));
            sqlite3_bind_int64(insert, 8, 1700000000 + static_cast<sqlite3_int64>(id));
            sqlite3_bind_int64(insert, 9, 1700000000);
            sqlite3_bind_int(insert, 10, depth);
            const FileHashes hashes = fileHashes(id);
            for (const auto& [parameter, hash] :
                 {std::pair{11, &hashes.full}, std::pair{12, &hashes.sparse}}) {
                if (type == kNodeFile && !hash->empty()) {
                    sqlite3_bind_blob(insert, parameter, hash->data(),
                                      static_cast<int>(hash->size()), SQLITE_TRANSIENT);
                } else {
                    sqlite3_bind_null(insert, parameter);
                }
            }
            sqlite3_step(insert);
            sqlite3_reset(insert);
            ++rows_;
        };
        for (const auto& [id, type] : {std::pair{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {7, 7}}) {
            add(id, type, "", 0, 0);
        }
        fill(add);
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    std::string folder() const { return folder_.path().string(); }
    std::string path() const { return folder_.file(std::string("cloud-v27-") + kSession); }
    std::size_t rows() const { return rows_; }

    // A file's size: one in ten is a large file, which has a sparse hash only (as an upload
    // of a file past 32 MiB leaves it); the others are small and have a full hash.
    static std::uint64_t fileSize(std::uint64_t id) {
        return id % 10 == 0 ? (std::uint64_t(64) << 20) + id % 1000 : id % 100000;
    }
    struct FileHashes {
        std::vector<std::uint8_t> full;
        std::vector<std::uint8_t> sparse;
    };
    // Hashes of their own for every file id: its eight bytes, then a filler.
    static FileHashes fileHashes(std::uint64_t id) {
        std::vector<std::uint8_t> hash(32, 0x5a);
        for (int byte = 0; byte < 8; ++byte) {
            hash[byte] = static_cast<std::uint8_t>(id >> (8 * byte));
        }
        if (fileSize(id) > (std::uint64_t(32) << 20)) {
            hash.resize(16);
            return {{}, hash};
        }
        return {hash, {}};
    }

private:
    test::TempFolder folder_;
    std::size_t rows_ = 0;
};

// The account of about 1,000,000 nodes, made once: a folder of 100,000 files, one of 10,000, a
// chain of 64 folders and 890 folders of 1,000 files.
CacheFile& cacheFile() {
    static CacheFile shared([](const CacheFile::AddNode& add) {
        add(kBigFolder, kNodeFolder, "big", kDrive, 1);
        add(kMidFolder, kNodeFolder, "mid", kDrive, 1);
        for (std::uint64_t i = 0; i < 100000; ++i) {
            add(1000000 + i, kNodeFile, "file-" + std::to_string(i), kBigFolder, 2);
        }
        for (std::uint64_t i = 0; i < 10000; ++i) {
            add(2000000 + i, kNodeFile, "file-" + std::to_string(i), kMidFolder, 2);
        }
        for (int level = 1; level <= kChainDepth; ++level) {
            add(kChainTop + level - 1, kNodeFolder, "l" + std::to_string(level),
                level == 1 ? kDrive : kChainTop + level - 2, level);
        }
        for (int folder = 0; folder < kFillerFolders; ++folder) {
            const std::uint64_t id = kFirstFiller + folder;
            add(id, kNodeFolder, "folder-" + std::to_string(folder), kDrive, 1);
            for (int file = 0; file < kFillerFiles; ++file) {
                add(3000000 + id * kFillerFiles + file, kNodeFile, "f" + std::to_string(file), id,
                    2);
            }
        }
    });
    return shared;
}

// An account of `files` files in folders of 1,000 under the drive, made once per size. The
// files' ids run from kFirstHashedFile on.
constexpr std::uint64_t kFirstHashedFile = 10000000;
CacheFile& hashedAccount(std::uint64_t files) {
    static std::map<std::uint64_t, std::unique_ptr<CacheFile>> made;
    std::unique_ptr<CacheFile>& account = made[files];
    if (!account) {
        account = std::make_unique<CacheFile>([files](const CacheFile::AddNode& add) {
            for (std::uint64_t file = 0; file < files; ++file) {
                const std::uint64_t folder = kFirstFiller + file / kFillerFiles;
                if (file % kFillerFiles == 0) {
                    add(folder, kNodeFolder, "folder-" + std::to_string(folder), kDrive, 1);
                }
                add(kFirstHashedFile + file, kNodeFile, "f" + std::to_string(file), folder, 2);
            }
        });
    }
    return *account;
}

long residentBytes() {
    long pages = 0;
    long resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// The process's peak resident memory so far (VmHWM), in bytes.
long peakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6)) * 1024;
        }
    }
    return 0;
}

// Bytes of heap in use in every arena, large chunks mapped on their own included.
double heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

// Resident memory per node held: the whole drive below the band, folder after folder.
void BM_ResidentPerNodeHeld(benchmark::State& state) {
    Rig rig(cacheFile().folder());
    for (auto _ : state) {
        rig.open();
        rig.load();
        rig.children(kDrive);
        const std::int32_t before = rig.count();
        const long residentBefore = residentBytes();
        const long peakBefore = peakResidentBytes();
        const double heapBefore = heapInUse();
        for (int folder = 0; folder < 180; ++folder) {
            rig.children(kFirstFiller + folder);
        }
        const std::int32_t held = rig.count() - before;
        state.counters["nodes_held"] = held;
        state.counters["resident_bytes_per_node"] =
            static_cast<double>(residentBytes() - residentBefore) / held;
        state.counters["peak_resident_bytes_per_node"] =
            static_cast<double>(peakResidentBytes() - peakBefore) / held;
        // The allocator's count of heap in use: what the nodes hold, whatever pages it kept.
        state.counters["heap_bytes_per_node"] =
            (heapInUse() - heapBefore) / held;
        rig.reset();
    }
}
BENCHMARK(BM_ResidentPerNodeHeld)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_InitializeAndLoadCache(benchmark::State& state) {
    Rig rig(cacheFile().folder());
    for (auto _ : state) {
        rig.open();
        if (!rig.load()) {
            state.SkipWithError("the cache did not load");
            break;
        }
        state.PauseTiming();
        rig.reset();
        state.ResumeTiming();
    }
    state.counters["file_nodes"] = static_cast<double>(cacheFile().rows());
}
BENCHMARK(BM_InitializeAndLoadCache)->UseRealTime()->Unit(benchmark::kMillisecond);

// A folder's children read from the file into memory; per node. The allocator gives back to
// the system what the round before freed when it passes a threshold: the nodes of the large
// folder do, so each of its rounds takes its memory fresh from the kernel (page faults that
// cost as much as the SDK's own work on some virtual machines), while the small folder's
// rounds reuse theirs. With "fresh" every round starts from memory given back; to compare both
// with memory reused, run with MALLOC_TRIM_THRESHOLD_=4000000000 MALLOC_TOP_PAD_=268435456.
void BM_LoadChildren(benchmark::State& state) {
    const auto children = static_cast<std::size_t>(state.range(0));
    const bool fresh = state.range(1) != 0;
    const std::uint64_t folder = children == 100000 ? kBigFolder : kMidFolder;
    Rig rig(cacheFile().folder());
    double residentPerNode = 0;
    for (auto _ : state) {
        state.PauseTiming();
        rig.open();
        rig.load();
        rig.children(kDrive);
        const std::int32_t before = rig.count();
        if (fresh) {
            malloc_trim(0);
        }
        const long residentBefore = residentBytes();
        state.ResumeTiming();
        if (rig.children(folder) != children) {
            state.SkipWithError("wrong number of children");
            break;
        }
        state.PauseTiming();
        const std::int32_t held = rig.count() - before;
        residentPerNode =
            std::max(residentPerNode, static_cast<double>(residentBytes() - residentBefore) / held);
        rig.reset();
        state.ResumeTiming();
    }
    state.counters["per_node"] =
        benchmark::Counter(static_cast<double>(children) * state.iterations(),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["resident_bytes_per_node"] = residentPerNode;
}
BENCHMARK(BM_LoadChildren)
    ->ArgsProduct({{10000, 100000}, {0, 1}})
    ->ArgNames({"children", "fresh"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The children of one small folder read from the file of about 1,000,000 nodes: the lookup a
// folder listing or a path step makes when the folder is not in memory. Goal: under 1 ms.
void BM_ChildrenOfAFolderCold(benchmark::State& state) {
    constexpr std::uint64_t kFolder = kChainTop + kChainDepth / 2;
    Rig rig(cacheFile().folder());
    for (auto _ : state) {
        state.PauseTiming();
        rig.open();
        rig.load();
        state.ResumeTiming();
        if (rig.children(kFolder) != 1) {
            state.SkipWithError("wrong number of children");
            break;
        }
        state.PauseTiming();
        rig.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ChildrenOfAFolderCold)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Resolving a path 64 levels deep: cold (every level read from the file into memory) and warm.
void BM_PathAtDepth64(benchmark::State& state) {
    const bool cold = state.range(0) != 0;
    const std::string path = chainPath();
    Rig rig(cacheFile().folder());
    rig.open();
    rig.load();
    rig.resolve(path);
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            rig.reset();
            rig.open();
            rig.load();
            rig.children(kDrive);
            state.ResumeTiming();
        }
        if (rig.resolve(path) != kChainTop + kChainDepth - 1) {
            state.SkipWithError("the path did not resolve");
            break;
        }
    }
    state.SetLabel(cold ? "cold" : "warm");
}
BENCHMARK(BM_PathAtDepth64)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_NodePathAtDepth64(benchmark::State& state) {
    const std::string path = chainPath();
    Rig rig(cacheFile().folder());
    rig.open();
    rig.load();
    rig.resolve(path);
    for (auto _ : state) {
        if (rig.pathOf(kChainTop + kChainDepth - 1) != path) {
            state.SkipWithError("wrong path");
            break;
        }
    }
}
BENCHMARK(BM_NodePathAtDepth64)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The lookup an upload makes before it sends anything: a file of the account's by its hashes,
// each round another one, on a cache loaded as a session starts. `similar` takes the large
// files' sparse-hash lookup instead of the small files' full-hash one.
void hashLookup(benchmark::State& state, bool similar) {
    const auto files = static_cast<std::uint64_t>(state.range(0));
    Rig rig(hashedAccount(files).folder());
    rig.open();
    if (!rig.load()) {
        state.SkipWithError("the cache did not load");
        return;
    }
    std::uint64_t round = 0;
    for (auto _ : state) {
        // Among the files of the kind asked for, spread over the whole account.
        std::uint64_t file = (round++ * 7919) % files;
        file = similar ? file - file % 10 : file + (file % 10 == 0 ? 1 : 0);
        const std::uint64_t id = kFirstHashedFile + file;
        const CacheFile::FileHashes hashes = CacheFile::fileHashes(id);
        const std::uint64_t found =
            similar ? rig.similar(hashes.sparse, CacheFile::fileSize(id), 1700000000)
                    : rig.identical(hashes.full, CacheFile::fileSize(id));
        if (found != id) {
            state.SkipWithError("the lookup did not find its file");
            break;
        }
    }
    state.counters["account_nodes"] = static_cast<double>(hashedAccount(files).rows());
}
void BM_IdenticalNodeLookup(benchmark::State& state) {
    hashLookup(state, false);
}
void BM_SimilarNodeLookup(benchmark::State& state) {
    hashLookup(state, true);
}
// Accounts of 1,000 to 1,000,000 files.
void overAccountSizes(benchmark::internal::Benchmark* lookup) {
    lookup->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000);
    lookup->UseRealTime()->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_IdenticalNodeLookup)->Apply(overAccountSizes);
BENCHMARK(BM_SimilarNodeLookup)->Apply(overAccountSizes);

// The purge of the in-memory maps, from one node above the band down to its target.
void BM_PurgeFromAboveTheBand(benchmark::State& state) {
    const auto keepNone = [](const MutableNodeData&) { return false; };
    std::int32_t dropped = 0;
    for (auto _ : state) {
        state.PauseTiming();
        NodeMemory memory;
        auto root = std::make_shared<MutableNodeData>();
        root->setId(1);
        root->setType(kNodeCloudDrive);
        memory.insert(root);
        std::uint64_t next = 1000000;
        for (std::uint64_t folder = 0; folder < 1500; ++folder) {
            auto made = std::make_shared<MutableNodeData>();
            made->setId(10 + folder);
            made->setParent(1);
            made->setType(kNodeFolder);
            made->setDepth(1);
            memory.insert(made);
            for (int file = 0; file < 124; ++file) {
                auto leaf = std::make_shared<MutableNodeData>();
                leaf->setId(next++);
                leaf->setParent(10 + folder);
                leaf->setType(kNodeFile);
                leaf->setDepth(2);
                memory.insert(leaf);
            }
        }
        const std::int32_t before = memory.size();
        std::int32_t allowance = 0;
        state.ResumeTiming();
        memory.purge(allowance, keepNone);
        state.PauseTiming();
        dropped = before - memory.size();
        memory.clear();
        state.ResumeTiming();
    }
    state.counters["dropped"] = dropped;
}
BENCHMARK(BM_PurgeFromAboveTheBand)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora

BENCHMARK_MAIN();
