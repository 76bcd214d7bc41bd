// 100,000 node records inserted and read back one by one inside one transaction: through the
// database module (typed table on the database loop, results on a second loop) beside the raw
// sqlite3 C API doing the same rows in the same run, once preparing and finalizing a statement
// per row and once with its two statements prepared once (as the module keeps them). The goal
// is at least 0.8x the raw speed; all report seconds per row.
// The files live in the temporary folder: TMPDIR=/dev/shm keeps the disk out of the comparison.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "database/database.h"
#include "database/filesystem_data.h"
#include "database/mutable_account_info_data.h"
#include "database/mutable_node_data.h"
#include "database/mutable_user_info_data.h"
#include "database/sqlite_database.h"
#include "loop/libuv_loop.h"
#include "support/temp_folder.h"

namespace velmora {
namespace {

// kRows also serves as the numerator of each benchmark's per_row counter.
constexpr int kRows = 100000;
using Bytes = std::vector<std::uint8_t>;

// The values of one file node, shared by both sides.
struct Row {
    std::uint64_t id;
    std::string name;
    Bytes key;
    Bytes metadata;
    Bytes fullHash;
    std::int64_t size;
    std::uint64_t parent;
    std::int64_t time;
};

const std::vector<Row>& rows() {
    // The function-local static is built once on first use, so all three benchmarks write the same
    // values without building them again.
    static const std::vector<Row> shared = [] {
        std::vector<Row> made;
        for (int i = 0; i < kRows; ++i) {
            // For example, i=0 gives id 1000, name "file-0", key and fullHash of 32 zero bytes,
            // size 0, parent 1 and time 1700000000. i=12345 gives id 13345, key bytes 57 (12345
            // mod 256), fullHash bytes 48 (12345 >> 8), size 50,565,120 and parent 124. The ids
            // are distinct, so INSERT OR REPLACE never replaces a row.
            made.push_back(Row{std::uint64_t(1000 + i), "file-" + std::to_string(i),
                               Bytes(32, std::uint8_t(i)), Bytes(20, 7), Bytes(32, std::uint8_t(i >> 8)),
                               std::int64_t(i) * 4096, std::uint64_t(1 + i / 100), 1700000000 + i});
        }
        return made;
    }();
    return shared;
}

// ctime and mtime both take row.time, the value the raw side binds to columns 11 and 12.
MutableNodeData nodeOf(const Row& row) {
    MutableNodeData node;
    node.setId(row.id);
    node.setType(kNodeFile);
    node.setName(row.name);
    node.setKey(row.key.data(), row.key.size());
    node.setMetadata(row.metadata.data(), row.metadata.size());
    node.setFullHash(row.fullHash.data(), row.fullHash.size());
    node.setSize(row.size);
    node.setParent(row.parent);
    node.setCtime(row.time);
    node.setMtime(row.time);
    return node;
}

void BM_ModuleInsertAndReadBack(benchmark::State& state) {
    spdlog::set_level(spdlog::level::info);
    // The rows are converted before the timed loop, so building MutableNodeData is not measured.
    std::vector<MutableNodeData> nodes;
    for (const Row& row : rows()) {
        nodes.push_back(nodeOf(row));
    }
    LibuvLoop databaseLoop;
    LibuvLoop resultLoop;
    databaseLoop.start();
    resultLoop.start();
    bool allOk = true;
    for (auto _ : state) {
        // Setup is untimed: each iteration gets a new folder and database, so every run inserts
        // into an empty file.
        state.PauseTiming();
        test::TempFolder folder;
        SQLiteDatabase database(&databaseLoop, &resultLoop);
        std::promise<bool> opened;
        // open runs on databaseLoop, and the promise blocks this thread until its result callback
        // fires.
        databaseLoop.post([&] {
            FilesystemData filesystem;
            MutableNodeData node;
            MutableUserInfoData user;
            MutableAccountInfoData account;
            database.open(folder.file("cache"), {&filesystem, &node, &user, &account},
                          [&](DatabaseModule::OpenResult result) {
                              opened.set_value(result == DatabaseModule::OpenResult::kOpened);
                          });
        });
        // allOk sits on the right of && so get() runs even after an earlier failure. With it on
        // the left, && would skip the wait.
        allOk = opened.get_future().get() && allOk;
        std::promise<std::unique_ptr<Database<MutableNodeData>>> tableReady;
        Database<MutableNodeData>::openTable(&database, [&](auto table) {
            tableReady.set_value(std::move(table));
        });
        std::unique_ptr<Database<MutableNodeData>> table = tableReady.get_future().get();
        state.ResumeTiming();

        // The counter is atomic because callbacks run on a loop thread while this thread reads it
        // after the commit.
        std::atomic<int> failures{0};
        std::promise<void> committed;
        // Every call is queued without waiting. Only the commit callback is awaited, so the timed
        // span ends after the work queued before it.
        database.beginTransaction([&](bool ok) { failures += ok ? 0 : 1; });
        for (const MutableNodeData& node : nodes) {
            table->insert(node, [&](bool ok) { failures += ok ? 0 : 1; });
        }
        for (const MutableNodeData& node : nodes) {
            table->get(node.getId(), [&](std::unique_ptr<MutableNodeData> row, bool ok) {
                // A get fails when ok is false or no row comes back.
                failures += ok && row ? 0 : 1;
                benchmark::DoNotOptimize(row);
            });
        }
        database.commitTransaction([&](bool ok) {
            failures += ok ? 0 : 1;
            committed.set_value();
        });
        committed.get_future().wait();

        state.PauseTiming();
        allOk = allOk && failures == 0;
        table.reset();
        std::promise<void> closed;
        // close is posted to databaseLoop, as open was, and awaited untimed.
        databaseLoop.post([&] { database.close([&](bool) { closed.set_value(); }); });
        closed.get_future().wait();
        state.ResumeTiming();
    }
    // The loops are stopped and joined only after all iterations, since every iteration uses them.
    databaseLoop.stop();
    databaseLoop.join();
    resultLoop.stop();
    resultLoop.join();
    if (!allOk) {
        state.SkipWithError("a database operation failed");
    }
    // kIsIterationInvariantRate multiplies kRows by the iteration count and divides by elapsed
    // time, and kInvert turns that into seconds per row. For example, 3 iterations in 1.5 s give
    // 200,000 rows per second, reported as 5 µs per row.
    state.counters["per_row"] = benchmark::Counter(
        kRows, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// What a caller of the raw API keeps of a row it reads.
struct ReadRow {
    // There is one slot per column of the nodes table, indexed from 0. kTypes decides which array
    // a column fills.
    std::int64_t numbers[31] = {};
    std::string texts[31];
    Bytes blobs[31];
};

// As INTEGER PRIMARY KEY, id is SQLite's rowid, so the select by id is a rowid lookup.
const char* const kCreate =
    "CREATE TABLE IF NOT EXISTS nodes (id INTEGER PRIMARY KEY, type INTEGER, name TEXT, key BLOB, "
    "metadata BLOB, shash BLOB, fhash BLOB, size INTEGER, parent INTEGER, filesystem INTEGER, "
    "ctime INTEGER, mtime INTEGER, flags INTEGER, device TEXT, stime INTEGER, cron TEXT, lpath "
    "TEXT, status INTEGER, message TEXT, contact TEXT, subject TEXT, full INTEGER, inbox TEXT, "
    "inboxKey BLOB, extranumber INTEGER, extradata BLOB, ftime INTEGER, nfolders INTEGER, nfiles "
    "INTEGER, ntrerror INTEGER, depth INTEGER)";
const char* const kInsert =
    "INSERT OR REPLACE INTO nodes (id, type, name, key, metadata, shash, fhash, size, parent, "
    "filesystem, ctime, mtime, flags, device, stime, cron, lpath, status, message, contact, "
    "subject, full, inbox, inboxKey, extranumber, extradata, ftime, nfolders, nfiles, ntrerror, "
    "depth) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "?, ?, ?, ?, ?)";
// SELECT * returns the columns in table order, which is the order kTypes follows.
const char* const kSelect = "SELECT * FROM nodes WHERE id = ?";
// Column types of the nodes table: 0 integer, 1 text, 2 blob.
const int kTypes[31] = {0, 0, 1, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 1, 0, 1,
                        1, 0, 1, 1, 1, 0, 1, 2, 0, 2, 0, 0, 0, 0, 0};

// Binds the row to the insert statement and runs it; the statement is reset afterwards.
bool insertRow(sqlite3_stmt* statement, const Row& row) {
    // sqlite3_reset keeps bindings, so every parameter is cleared first to stop a reused statement
    // carrying the last row's values. Columns 6, 14, 16, 17, 19, 20, 23, 24 and 26 stay NULL.
    for (int c = 1; c <= 31; ++c) {
        sqlite3_bind_null(statement, c);
    }
    sqlite3_bind_int64(statement, 1, static_cast<std::int64_t>(row.id));
    sqlite3_bind_int64(statement, 2, kNodeFile);
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the Row buffers need not outlive the step.
    sqlite3_bind_text(statement, 3, row.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(statement, 4, row.key.data(), int(row.key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(statement, 5, row.metadata.data(), int(row.metadata.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(statement, 7, row.fullHash.data(), int(row.fullHash.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(statement, 8, row.size);
    sqlite3_bind_int64(statement, 9, static_cast<std::int64_t>(row.parent));
    sqlite3_bind_int64(statement, 11, row.time);
    sqlite3_bind_int64(statement, 12, row.time);
    // Parameter 21 is the subject column, which gets the name as well.
    sqlite3_bind_text(statement, 21, row.name.c_str(), -1, SQLITE_TRANSIENT);
    // These are the integer columns filesystem, flags, stime, status, full, extranumber, ftime,
    // nfolders, nfiles, ntrerror and depth, set to 0.
    for (int c : {10, 13, 15, 18, 22, 25, 27, 28, 29, 30, 31}) {
        sqlite3_bind_int64(statement, c, 0);
    }
    // Resetting after the step lets the kept statement take the next row.
    const bool ok = sqlite3_step(statement) == SQLITE_DONE;
    sqlite3_reset(statement);
    return ok;
}

// Reads the row with this id through the select statement; the statement is reset afterwards.
bool readRow(sqlite3_stmt* statement, std::uint64_t id, ReadRow& out) {
    sqlite3_bind_int64(statement, 1, static_cast<std::int64_t>(id));
    // An id with no row steps to SQLITE_DONE, so ok is false and out is left as it was.
    const bool ok = sqlite3_step(statement) == SQLITE_ROW;
    for (int c = 0; ok && c < 31; ++c) {
        if (kTypes[c] == 0) {
            out.numbers[c] = sqlite3_column_int64(statement, c);
        } else if (kTypes[c] == 1) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
            // A NULL text column yields a null pointer, stored as an empty string.
            out.texts[c] = text ? text : "";
        } else {
            // A NULL blob gives a null pointer and 0 bytes, an empty range. column_bytes is called
            // after column_blob, as SQLite advises.
            const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, c));
            out.blobs[c].assign(data, data + sqlite3_column_bytes(statement, c));
        }
    }
    sqlite3_reset(statement);
    return ok;
}

// Prepares `sql`, hands the statement to `use` and finalizes it.
template <class Use>
bool withStatement(sqlite3* db, const char* sql, Use use) {
    sqlite3_stmt* statement = nullptr;
    // On a prepare failure use is never called. Otherwise the statement is finalized whatever use
    // returns.
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        return false;
    }
    const bool ok = use(statement);
    sqlite3_finalize(statement);
    return ok;
}

// The raw side: every row inserted, then every row read back, in one transaction. With
// `keepStatements` each statement is prepared once for all rows, as the module keeps them;
// without, it is prepared and finalized per row.
void runRaw(benchmark::State& state, bool keepStatements) {
    const std::vector<Row>& source = rows();
    bool allOk = true;
    for (auto _ : state) {
        state.PauseTiming();
        test::TempFolder folder;
        sqlite3* db = nullptr;
        allOk = sqlite3_open(folder.file("cache").c_str(), &db) == SQLITE_OK && allOk;
        allOk = sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr) == SQLITE_OK && allOk;
        state.ResumeTiming();

        // BEGIN and COMMIT are timed, as on the module side, and put all 200,000 operations in one
        // transaction.
        allOk = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK && allOk;
        // The outer withStatement prepares once in both modes. Without keepStatements that
        // statement is ignored and one is prepared per row.
        auto insertAll = [&](sqlite3_stmt* insert) {
            bool ok = true;
            for (const Row& row : source) {
                ok = (keepStatements ? insertRow(insert, row)
                                     : withStatement(db, kInsert, [&](sqlite3_stmt* single) {
                                           return insertRow(single, row);
                                       })) &&
                     ok;
            }
            return ok;
        };
        auto readAll = [&](sqlite3_stmt* select) {
            bool ok = true;
            for (const Row& row : source) {
                ReadRow read;
                ok = (keepStatements ? readRow(select, row.id, read)
                                     : withStatement(db, kSelect, [&](sqlite3_stmt* single) {
                                           return readRow(single, row.id, read);
                                       })) &&
                     ok;
                benchmark::DoNotOptimize(read);
            }
            return ok;
        };
        // && stops at the first false, so if any insert fails the read pass does not run.
        allOk = withStatement(db, kInsert, insertAll) && withStatement(db, kSelect, readAll) &&
                allOk;
        allOk = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && allOk;

        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    if (!allOk) {
        state.SkipWithError("an SQLite call failed");
    }
    state.counters["per_row"] = benchmark::Counter(
        kRows, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_RawSqliteInsertAndReadBack(benchmark::State& state) {
    runRaw(state, false);
}

void BM_RawSqliteKeptStatementsInsertAndReadBack(benchmark::State& state) {
    runRaw(state, true);
}

// Each iteration already covers 100,000 rows, so three iterations suffice. Real time is used
// because the module side works on loop threads, which the main thread's CPU time would miss.
BENCHMARK(BM_RawSqliteInsertAndReadBack)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RawSqliteKeptStatementsInsertAndReadBack)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_ModuleInsertAndReadBack)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace velmora

BENCHMARK_MAIN();
