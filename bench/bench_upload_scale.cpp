// Small files uploaded into an empty account beside the same upload into an account of 100,000
// nodes (goal: at least 0.8x the empty account's rate): a folder of 300 files of 4 KiB through
// the upload action, over loopback HTTPS. Each round starts a new service and client: the client
// loads the account's tree from the service once, leaves, and for the large account its cache
// file then takes 100 folders of 1,000 files (each with a full hash of its own) through the
// sqlite3 C API; a new client loads the cache as a session starts and uploads. The service
// keeps only the roots: the files live in the cache alone, so that the figures are the SDK's
// (the service's own fingerprint lookup is not part of them). Only the upload is timed.
// The files live in the temporary folder: TMPDIR=/dev/shm keeps the disk out of the figures.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "cloud/cache_file_name.h"
#include "interleaved_runs.h"
#include "loopback_bench_client.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
constexpr int kFiles = 300;
constexpr std::size_t kFileSize = 4096;
constexpr int kFilesPerFolder = 1000;

// Puts `folders` folders of kFilesPerFolder files under the drive into the cache file at `path`,
// as a session that had stored them would have left them; false when SQLite refused.
bool fillCache(const std::string& path, std::uint64_t drive, int folders) {
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
              sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* insert = nullptr;
    ok = ok && sqlite3_prepare_v2(db,
                                  "INSERT INTO nodes (id, type, name, parent, filesystem, size, "
                                  "ctime, mtime, depth, flags, full, fhash) SELECT ?, ?, ?, ?, "
                                  "filesystem, ?, ?, ?, ?, 0, 0, ? FROM nodes WHERE id = ?",
                                  -1, &insert, nullptr) == SQLITE_OK;
    auto add = [&](std::uint64_t id, int type, const std::string& name, std::uint64_t parent,
                   int depth) {
        std::uint8_t hash[32];
        for (std::size_t byte = 0; byte < sizeof hash; ++byte) {
            hash[byte] = static_cast<std::uint8_t>(byte < 8 ? id >> (8 * byte) : 0xa5);
        }
        sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(id));
        sqlite3_bind_int(insert, 2, type);
        sqlite3_bind_text(insert, 3, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 4, static_cast<sqlite3_int64>(parent));
        sqlite3_bind_int64(insert, 5,
                           type == kNodeFile ? static_cast<sqlite3_int64>(kFileSize) : 0);
        sqlite3_bind_int64(insert, 6, 1700000000 + static_cast<sqlite3_int64>(id % 100000));
        sqlite3_bind_int64(insert, 7, 1700000000);
        sqlite3_bind_int(insert, 8, depth);
        if (type == kNodeFile) {
            sqlite3_bind_blob(insert, 9, hash, sizeof hash, SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_null(insert, 9);
        }
        sqlite3_bind_int64(insert, 10, static_cast<sqlite3_int64>(drive));
        ok = ok && sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
    };
    for (int folder = 0; ok && folder < folders; ++folder) {
        const std::uint64_t id = 900000000 + static_cast<std::uint64_t>(folder) * 10000;
        add(id, kNodeFolder, "filled-" + std::to_string(folder), drive, 1);
        for (int file = 0; file < kFilesPerFolder; ++file) {
            add(id + 1 + static_cast<std::uint64_t>(file), kNodeFile, "f" + std::to_string(file),
                id, 2);
        }
    }
    sqlite3_finalize(insert);
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// One round's service and client, the client's cache holding `folders` folders of files.
struct Account : LoopbackBenchClient {
    explicit Account(int folders) {
        cloud.setPollHold(std::chrono::milliseconds(1500));
        drive = cloud.rootIds().at(0);
        // The client of the base class keeps its cache in a folder of its own: this one loads
        // the tree into a folder that outlives it.
        runner.reset();
        client.reset();
        const std::string data = folder.file("data");
        fs::create_directories(data);
        client = benchClient(data);
        client.reset();
        ready = folders == 0 || fillCache(cloudCacheFileName(data, kBenchSession), drive, folders);
        client = std::make_unique<test::CloudClient>(kBenchSession, benchMasterKey(),
                                                     benchFingerprintKey(), data);
        client->keepEvents(false);
        auto load = std::make_shared<MutableActionData>(ActionType::GET_NODES);
        client->execute(load);
        ready = ready && load->getError().isSuccess();
    }

    // Writes a folder of kFiles files whose contents no earlier round had (no file is taken
    // for another's copy) and uploads it under the drive; the seconds it took, or a negative
    // number when it failed.
    double upload(int round) {
        const std::string local = folder.file("up-" + std::to_string(round));
        fs::create_directories(local);
        for (int i = 0; i < kFiles; ++i) {
            test::writeBytes(local + "/f" + std::to_string(i),
                             test::patternedBytes(
                                 kFileSize, static_cast<std::uint32_t>(round * kFiles + i + 1)));
        }
        auto action = std::make_shared<MutableActionData>(ActionType::UPLOAD);
        action->setNumber1(kNodeFolder);
        action->setText5(local);
        action->setNodeId3(drive);
        const auto start = std::chrono::steady_clock::now();
        const Error error = waiter.run(*client, action, std::chrono::minutes(20));
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return error.isSuccess() ? seconds : -1;
    }

    std::uint64_t drive = 0;
    bool ready = false;
    TransferActionWaiter waiter{90000};
};

void BM_SmallFileUploadIntoAccount(benchmark::State& state) {
    spdlog::set_level(spdlog::level::warn);
    CurlHttp::initialize();
    const int nodes = static_cast<int>(state.range(0));
    static int rounds = 0;
    double files = 0;
    double seconds = 0;
    for (auto _ : state) {
        Account account(nodes / kFilesPerFolder);
        if (!account.ready) {
            state.SkipWithError("the account was not made");
            return;
        }
        const double taken = account.upload(++rounds);
        if (taken < 0) {
            state.SkipWithError("the upload failed");
            return;
        }
        state.SetIterationTime(taken);
        files += kFiles;
        seconds += taken;
    }
    state.counters["files_per_s"] = files / seconds;
}
BENCHMARK(BM_SmallFileUploadIntoAccount)
    ->Arg(0)
    ->Arg(100000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
    return velmora::bench::runInterleaved(argc, argv, 7);
}
