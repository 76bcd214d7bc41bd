// The cache file's lifecycle: opening, the account row, loading, transactions, reset, truncate
// and remove, checked on the file itself with the sqlite3 command line.
#include <sqlite3.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <sstream>
#include <thread>

#include "cloud/cloud_store.h"
#include "support/command_output.h"
#include "support/log_capture.h"
#include "tree_fixture.h"

namespace velmora::testing {
namespace {

constexpr std::uint64_t kAccount = 77;

class CloudCacheFileTest : public ::testing::Test {
protected:
    // Made before the fixture and gone after it: work an open left on the loops (the file's
    // tuning) still logs after the test's last step, and the logger must not change under it.
    test::LogCapture log;
    CloudFixture f{true};

    std::string file(const std::string& session = "AbCdEfGh-rest") const {
        return f.folder().file("cloud-v27-" + session.substr(0, 8));
    }
    // The sqlite3 command line's answer, lines joined by ";".
    std::string sql(const std::string& query, const std::string& session = "AbCdEfGh-rest") {
        return f.fileSql(file(session), query);
    }
    void batch(std::uint64_t status, std::vector<std::shared_ptr<MutableNodeData>> nodes) {
        f.onLoop([&] {
            f.cloud().beginTransaction();
            return 0;
        });
        for (auto& node : nodes) {
            f.store(node);
        }
        f.call<>([status](Cloud& cloud, auto done) {
            cloud.endTransaction(status, [done] { done(); });
        });
    }
    void reset() {
        f.call<>([](Cloud& cloud, auto done) { cloud.reset([done] { done(); }); });
    }
    bool available() {
        return f.onLoop([&] { return f.cloud().isCacheAvailable(); });
    }
    bool load() {
        return std::get<0>(f.call<bool>([](Cloud& cloud, auto done) { cloud.loadCache(done); }));
    }
    std::int32_t count() {
        return f.onLoop([&] { return f.cloud().getNodeCount(); });
    }
    static std::shared_ptr<MutableNodeData> root(std::uint64_t id, std::int32_t type) {
        return makeNode(id, 0, type, "", id << FilesystemData::kRootShift);
    }
    static std::shared_ptr<MutableNodeData> child(std::uint64_t id, std::uint64_t parent,
                                                  const std::string& name,
                                                  std::int32_t type = kNodeFile) {
        return makeNode(id, parent, type, name, 1 << FilesystemData::kRootShift);
    }
};

TEST_F(CloudCacheFileTest, TheSessionFileHoldsTheFourTables) {
    f.initialize("AbCdEfGh-rest", kAccount);
    EXPECT_TRUE(std::filesystem::exists(file()));
    EXPECT_EQ(sql("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              "account;filesystem;nodes;owner;users");
    // Its owner, written in the step that made it.
    EXPECT_EQ(sql("SELECT account, link FROM owner"), std::to_string(kAccount) + "|0");
    EXPECT_EQ(sql("PRAGMA table_info(filesystem)"),
              "0|id|INTEGER|0||1;1|type|INTEGER|0||0;2|crypto|INTEGER|0||0;3|nodekey|BLOB|0||0;"
              "4|filesystemkey|BLOB|0||0;5|source|INTEGER|0||0;6|target|INTEGER|0||0;"
              "7|permissions|INTEGER|0||0;8|ctime|INTEGER|0||0");
    EXPECT_EQ(sql("SELECT count(*) FROM pragma_table_info('nodes')"), "31");
    EXPECT_EQ(sql("SELECT count(*) FROM pragma_table_info('account')"), "20");
    // No account row yet: the server has to send everything.
    EXPECT_FALSE(available());
    EXPECT_FALSE(load());
}

TEST_F(CloudCacheFileTest, AReopenedFileKeepsTheTreeAndTheStatus) {
    f.initialize("AbCdEfGh-rest", kAccount);
    batch(1234,
          {root(1, kNodeCloudDrive), root(3, kNodeRecycleBin), root(7, kNodeContacts),
           child(100, 1, "docs", kNodeFolder), child(101, 100, "a.txt"), child(102, 100, "b.txt")});
    EXPECT_TRUE(log.contains(spdlog::level::debug, "Commited cloud state 1234"));
    EXPECT_EQ(sql("SELECT id, status FROM account"), "77|1234");
    EXPECT_EQ(sql("SELECT id, parent, name, depth FROM nodes ORDER BY id"),
              "1|0|Cloud Drive|0;3|0|Recycle Bin|0;7|0|Contacts|0;100|1|docs|1;101|100|a.txt|2;"
              "102|100|b.txt|2");

    reset();
    EXPECT_TRUE(log.contains(spdlog::level::debug, "[cloud] Database correctly closed"));
    EXPECT_TRUE(std::filesystem::exists(file()));
    EXPECT_FALSE(available());
    EXPECT_EQ(f.onLoop([&] { return f.cloud().getAccount()->getId(); }), 0u);
    EXPECT_EQ(count(), 0);
    // No root of the closed session stays reachable, the contacts root included.
    EXPECT_EQ(f.onLoop([&] { return f.cloud().getRoot(7); }), nullptr);
    EXPECT_EQ(std::get<0>(f.call<std::shared_ptr<MutableNodeData>, std::string>(
                  [](Cloud& cloud, auto done) { cloud.getNode("//cnt/", done); })),
              nullptr);
    // After reset the tables are closed: lookups answer from (empty) memory.
    EXPECT_EQ(f.node(100), nullptr);

    f.initialize("AbCdEfGh-other", kAccount);  // the same first 8 characters
    EXPECT_TRUE(
        log.contains(spdlog::level::debug, "[cloud] Database cache available with state 1234"));
    EXPECT_TRUE(available());
    EXPECT_EQ(f.onLoop([&] { return f.cloud().getAccountStatus(); }), 1234u);
    EXPECT_TRUE(load());
    EXPECT_TRUE(log.contains(spdlog::level::debug, "Database load finished. Nodes: 3"));
    EXPECT_FALSE(available());
    EXPECT_FALSE(load());  // at most once per session
    EXPECT_EQ(count(), 3);
    EXPECT_EQ(f.onLoop([&] { return f.cloud().getRoot(7); })->getId(), 7u);
    // Other nodes come on demand: by id without entering memory, by children into memory.
    auto docs = f.node(100);
    ASSERT_TRUE(docs);
    EXPECT_NE(docs.get(), f.node(100).get());
    EXPECT_EQ(count(), 3);
    EXPECT_EQ(f.children(1)->size(), 1u);
    EXPECT_EQ(count(), 4);
    auto [path] =
        f.call<std::string>([](Cloud& cloud, auto done) { cloud.getNodePath(102, done); });
    EXPECT_EQ(path, "/docs/b.txt");
    EXPECT_EQ(count(), 4);  // paths read by id
}

TEST_F(CloudCacheFileTest, TruncateEmptiesTheTreeAndKeepsTheAccount) {
    f.initialize("AbCdEfGh-rest", kAccount);
    auto filesystem = std::make_shared<FilesystemData>();
    filesystem->setId(1 << FilesystemData::kRootShift);
    filesystem->setType(0);
    f.call<bool>(
        [filesystem](Cloud& cloud, auto done) { cloud.storeFilesystem(filesystem, true, done); });
    batch(55, {root(1, kNodeCloudDrive), child(100, 1, "docs", kNodeFolder)});
    EXPECT_EQ(sql("SELECT count(*) FROM filesystem"), "1");
    f.call<>([](Cloud& cloud, auto done) { cloud.truncate([done] { done(); }); });
    EXPECT_TRUE(log.contains(spdlog::level::debug, "[cloud] Node table truncation finished: true"));
    EXPECT_TRUE(
        log.contains(spdlog::level::debug, "[cloud] Cloud cache truncation finished: true"));
    EXPECT_EQ(sql("SELECT count(*) FROM nodes; SELECT count(*) FROM filesystem"), "0;0");
    EXPECT_EQ(sql("SELECT status FROM account"), "55");
    EXPECT_EQ(f.onLoop([&] { return f.cloud().getAccountStatus(); }), 55u);
    EXPECT_EQ(count(), 0);
    // The session and its file stay: the reload lands in the same file.
    batch(56, {root(1, kNodeCloudDrive)});
    EXPECT_EQ(sql("SELECT count(*) FROM nodes; SELECT status FROM account"), "1;56");
}

TEST_F(CloudCacheFileTest, RemoveDeletesTheFile) {
    f.initialize("AbCdEfGh-rest", kAccount);
    batch(9, {root(1, kNodeCloudDrive)});
    f.call<>([](Cloud& cloud, auto done) { cloud.remove([done] { done(); }); });
    EXPECT_TRUE(log.contains(spdlog::level::debug, "[cloud] Database correctly removed"));
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_EQ(count(), 0);
    EXPECT_FALSE(available());
    // Without a file the cache works in memory only until the next session.
    auto [hashes] = f.call<std::shared_ptr<Cloud::NodeList>>([](Cloud& cloud, auto done) {
        cloud.getNodesByFullHash({1, 2, 3}, done);
    });
    ASSERT_TRUE(hashes);
    EXPECT_TRUE(hashes->empty());
    EXPECT_TRUE(f.store(root(1, kNodeCloudDrive)));
    EXPECT_TRUE(f.store(child(100, 1, "docs", kNodeFolder)));
    EXPECT_EQ(count(), 2);
}

// Rows the cache finds on loading: a secret folder's root never survives its session, and a
// non-root row without a parent is skipped.
TEST_F(CloudCacheFileTest, LoadingClosesSecretRootsAndSkipsOrphans) {
    f.initialize("AbCdEfGh-rest", kAccount);
    batch(3, {root(1, kNodeCloudDrive)});
    reset();
    sql("INSERT INTO nodes (id, type, parent, filesystem, depth) VALUES (9000, 6, 0, 294912000, 0);"
        "INSERT INTO nodes (id, type, name, parent, depth) VALUES (9001, 20, 'orphan', 0, 0);");
    f.initialize("AbCdEfGh-rest", kAccount);
    EXPECT_TRUE(load());
    EXPECT_TRUE(log.contains(spdlog::level::warn, "Non root node without parent id"));
    // Closing the secret folder runs on after the load reported: wait (bounded) for its end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!f.onLoop([&] { return f.cloud().getSecrets(); })->empty() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(f.onLoop([&] { return f.cloud().getSecrets(); })->empty());
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(sql("SELECT id FROM nodes ORDER BY id"), "1;9001");
}

// A file that cannot be opened leaves the session in memory; the next session tries again.
TEST_F(CloudCacheFileTest, AFailedOpenIsRetriedByTheNextSession) {
    // Neither of its names can hold a file.
    std::filesystem::create_directory(file("blocked1"));
    std::filesystem::create_directory(cloudCacheFileOwnName(f.folder().path().string(), "blocked1"));
    f.initialize("blocked1", kAccount);
    EXPECT_TRUE(log.contains(spdlog::level::err, "[cloud] Error opening database."));
    EXPECT_FALSE(available());
    EXPECT_TRUE(f.store(root(1, kNodeCloudDrive)));
    EXPECT_TRUE(f.store(child(100, 1, "docs", kNodeFolder)));
    EXPECT_EQ(f.children(1)->size(), 1u);
    f.call<>([](Cloud& cloud, auto done) { cloud.endTransaction(5, [done] { done(); }); });
    EXPECT_EQ(f.onLoop([&] { return f.cloud().getAccountStatus(); }), 5u);
    reset();
    f.initialize("AbCdEfGh-rest", kAccount);
    EXPECT_TRUE(log.contains(spdlog::level::debug, "[cloud] Database correctly opened"));
    batch(6, {root(1, kNodeCloudDrive)});
    EXPECT_EQ(sql("SELECT status FROM account"), "6");
}

// A write that fails inside a batch: the batch is rolled back and the account row dropped, so
// the next session reloads from the server instead of resuming from a file that lost a batch.
TEST_F(CloudCacheFileTest, AFailedWriteRollsTheBatchBackAndDropsTheAccount) {
    f.initialize("AbCdEfGh-rest", kAccount);
    batch(10, {root(1, kNodeCloudDrive), child(100, 1, "docs", kNodeFolder)});
    reset();
    sql("CREATE TRIGGER refuse BEFORE INSERT ON nodes WHEN NEW.name = 'poison' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    f.initialize("AbCdEfGh-rest", kAccount);
    ASSERT_TRUE(available());
    ASSERT_TRUE(load());
    batch(11, {child(101, 100, "kept.txt"), child(102, 100, "poison")});
    EXPECT_TRUE(log.contains(spdlog::level::err, "Error commiting cloud state 11"));
    EXPECT_EQ(sql("SELECT count(*) FROM account; SELECT count(*) FROM nodes WHERE id > 100"),
              "0;0");
    // The status stays where the file is until a full reload repairs it; later batches
    // commit their nodes but no account row and no newer status.
    EXPECT_EQ(f.onLoop([&] { return f.cloud().getAccountStatus(); }), 10u);
    EXPECT_TRUE(f.onLoop([&] { return f.cloud().hasDivergedFile(); }));
    batch(12, {child(103, 100, "later.txt")});
    EXPECT_TRUE(log.contains(spdlog::level::debug, "Commited cloud state 12"));
    EXPECT_EQ(f.onLoop([&] { return f.cloud().getAccountStatus(); }), 10u);
    EXPECT_EQ(sql("SELECT count(*) FROM account; SELECT id FROM nodes WHERE id > 100"), "0;103");
    reset();
    f.initialize("AbCdEfGh-rest", kAccount);
    EXPECT_FALSE(available());
}

// A file that refuses even to drop its account row after a failed batch is given up: it keeps
// the status and tree of its last commit, which still match, and the session goes on in memory,
// where the full reload that follows is trusted again.
TEST_F(CloudCacheFileTest, AFileThatRefusesEveryWriteIsGivenUpForMemory) {
    f.initialize("AbCdEfGh-rest", kAccount);
    batch(10, {root(1, kNodeCloudDrive), child(100, 1, "docs", kNodeFolder)});
    reset();
    sql("CREATE TRIGGER refuse BEFORE INSERT ON nodes WHEN NEW.name = 'poison' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END; "
        "CREATE TRIGGER keep BEFORE DELETE ON account BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    f.initialize("AbCdEfGh-rest", kAccount);
    ASSERT_TRUE(load());
    batch(11, {child(101, 100, "kept.txt"), child(102, 100, "poison")});
    EXPECT_TRUE(log.contains(spdlog::level::err, "Error commiting cloud state 11"));
    EXPECT_TRUE(log.contains(spdlog::level::err,
                             "[cloud] The cache file takes no writes; going on in memory only"));
    EXPECT_TRUE(f.onLoop([&] { return f.cloud().hasDivergedFile(); }));
    // Memory misses the lost batch until the reload: no later batch moves the status on.
    batch(12, {child(103, 100, "later.txt")});
    EXPECT_EQ(f.onLoop([&] { return f.cloud().getAccountStatus(); }), 10u);
    // The reload lands in memory and is trusted; the file stays as its last commit left it.
    f.call<>([](Cloud& cloud, auto done) { cloud.truncate([done] { done(); }); });
    EXPECT_FALSE(f.onLoop([&] { return f.cloud().hasDivergedFile(); }));
    batch(13, {root(1, kNodeCloudDrive), child(100, 1, "docs", kNodeFolder),
               child(101, 100, "kept.txt"), child(102, 100, "poison")});
    EXPECT_EQ(f.onLoop([&] { return f.cloud().getAccountStatus(); }), 13u);
    EXPECT_EQ(f.children(100)->size(), 2u);
    EXPECT_EQ(sql("SELECT status FROM account; SELECT id FROM nodes ORDER BY id"), "10;1;100");
}

TEST_F(CloudCacheFileTest, DepthIsStoredInFull) {
    f.initialize("AbCdEfGh-rest", kAccount);
    std::vector<std::shared_ptr<MutableNodeData>> chain{root(1, kNodeCloudDrive)};
    for (std::uint64_t level = 1; level <= 300; ++level) {
        chain.push_back(child(1000 + level, level == 1 ? 1 : 999 + level, "d", kNodeFolder));
    }
    batch(1, chain);
    EXPECT_EQ(sql("SELECT depth FROM nodes WHERE id = 1300"), "300");
    // Read back by id (not into memory), the stored depth is kept; the 8-bit view saturates.
    auto deepest = f.node(1300);
    ASSERT_TRUE(deepest);
    EXPECT_EQ(deepest->getFullDepth(), 300u);
    EXPECT_EQ(deepest->getDepth(), 255);
}

// Hash lookups read the file only; duplicates are chosen by size (and modification time), the
// latest creation time winning and, on a tie, the later row.
TEST_F(CloudCacheFileTest, HashLookupsFindDuplicatesInTheFile) {
    f.initialize("AbCdEfGh-rest", kAccount);
    const std::vector<std::uint8_t> full{0x00, 0x01, 0x00, 0x02};
    const std::vector<std::uint8_t> other{0x00, 0x01, 0x00, 0x03};
    const std::vector<std::uint8_t> sparse{0xAA, 0x00};
    auto file = [&](std::uint64_t id, const std::vector<std::uint8_t>& hash, std::int64_t size,
                    std::int64_t ctime, std::int64_t mtime) {
        auto node = child(id, 1, "f" + std::to_string(id));
        node->setFullHash(hash.data(), hash.size());
        node->setSparseHash(sparse.data(), sparse.size());
        node->setSize(size);
        node->setCtime(ctime);
        node->setMtime(mtime);
        return node;
    };
    batch(1, {root(1, kNodeCloudDrive), file(10, full, 100, 5, 50), file(11, full, 100, 9, 60),
              file(12, full, 100, 9, 50), file(13, full, 200, 99, 50),
              file(14, other, 100, 1000, 50)});
    const struct {
        std::uint64_t size;
        std::uint64_t identical;
    } identical[] = {{100, 12}, {200, 13}, {300, 0}};
    for (const auto& c : identical) {
        auto [node] = f.call<std::shared_ptr<MutableNodeData>>(
            [&](Cloud& cloud, auto done) { cloud.getIdenticalNode(full, c.size, done); });
        EXPECT_EQ(node ? node->getId() : 0, c.identical) << c.size;
    }
    const struct {
        std::uint64_t size;
        std::uint64_t mtime;
        std::uint64_t similar;
    } similar[] = {{100, 50, 14}, {100, 60, 11}, {200, 60, 0}};
    for (const auto& c : similar) {
        auto [node] = f.call<std::shared_ptr<MutableNodeData>>(
            [&](Cloud& cloud, auto done) { cloud.getSimilarNode(sparse, c.size, c.mtime, done); });
        EXPECT_EQ(node ? node->getId() : 0, c.similar) << c.size << " " << c.mtime;
    }
    auto [byHash] = f.call<std::shared_ptr<Cloud::NodeList>>(
        [&](Cloud& cloud, auto done) { cloud.getNodesByFullHash(full, done); });
    ASSERT_TRUE(byHash);
    EXPECT_EQ(byHash->size(), 4u);
    // Found in the file, not taken into memory.
    EXPECT_EQ(count(), 1);
}

// Tables of a file that is not open (never opened, closed or removed) refuse every operation
// with the failure value instead of touching a table that is gone.
TEST_F(CloudCacheFileTest, TablesOfAClosedFileAreRefused) {
    auto store = std::make_shared<CloudStore>(f.database());
    auto [node, ok] = f.call<std::shared_ptr<MutableNodeData>, bool>(
        [store](Cloud&, auto done) { store->readNode(1, done); });
    EXPECT_EQ(node, nullptr);
    EXPECT_FALSE(ok);
    auto [written] = f.call<bool>([store](Cloud&, auto done) {
        store->writeNode(std::make_shared<MutableNodeData>(), done);
    });
    EXPECT_FALSE(written);
    auto [opened] = f.call<bool>([store, this](Cloud&, auto done) {
        store->open({file(), file() + "-own", file()}, {kAccount, 0},
                    [done](bool ok, auto) { done(ok); });
    });
    ASSERT_TRUE(opened);
    f.call<bool>([store](Cloud&, auto done) { store->close(done); });
    auto [children] = f.call<std::shared_ptr<Cloud::NodeList>>(
        [store](Cloud&, auto done) { store->readChildren(0, done); });
    EXPECT_EQ(children, nullptr);
    auto [committed] = f.call<bool>([store](Cloud&, auto done) { store->commit(done); });
    EXPECT_FALSE(committed);
    EXPECT_TRUE(
        log.contains(spdlog::level::err, "[cloud] Cache database is not open (read children)"));
    f.onLoop([&store] {
        store.reset();
        return 0;
    });
}

TEST_F(CloudCacheFileTest, TheFileIsPrivateToTheUser) {
    f.initialize("AbCdEfGh-rest", kAccount);
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);
}


// While the session runs, the file keeps a write-ahead log and the indexes its lookups read
// through: by parent (every listing and every path step) and by full and sparse hash (the
// look for a copy before every upload); at rest it holds no log.
TEST_F(CloudCacheFileTest, TheOpenFileRunsWithALogAndItsIndexes) {
    f.initialize("AbCdEfGh-rest", kAccount);
    batch(3, {root(1, kNodeCloudDrive), child(100, 1, "docs", kNodeFolder)});
    EXPECT_EQ(sql("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(sql("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'nodes' "
                  "ORDER BY name"),
              "nodes_fhash;nodes_parent;nodes_shash");
    // The searches as the store words them, the search value bound as the one parameter.
    const struct {
        const char* query;
        const char* plan;
    } lookups[] = {
        {"SELECT * FROM nodes WHERE parent = ?", "USING INDEX nodes_parent (parent=?)"},
        {"SELECT * FROM nodes WHERE fhash = ?", "USING INDEX nodes_fhash (fhash=?)"},
        {"SELECT * FROM nodes WHERE shash = ?", "USING INDEX nodes_shash (shash=?)"},
    };
    for (const auto& lookup : lookups) {
        EXPECT_NE(sql(std::string("EXPLAIN QUERY PLAN ") + lookup.query).find(lookup.plan),
                  std::string::npos)
            << lookup.query;
    }
    reset();
    EXPECT_EQ(sql("PRAGMA journal_mode"), "delete");
    EXPECT_FALSE(std::filesystem::exists(file() + "-wal"));
    EXPECT_EQ(sql("SELECT id FROM nodes ORDER BY id"), "1;100");
}

// A file made before the indexes existed gets them when opened; everything else it holds (the
// tables, the tree, the status) stays as it was, as the sqlite3 command line dumps it.
TEST_F(CloudCacheFileTest, AFileWithoutTheIndexesGetsThemAndKeepsTheRest) {
    f.initialize("AbCdEfGh-rest", kAccount);
    auto hashed = child(101, 100, "a.txt");
    const std::vector<std::uint8_t> full(32, 0x0f);
    hashed->setFullHash(full.data(), full.size());
    auto large = child(102, 100, "b.iso");
    const std::vector<std::uint8_t> sparse(16, 0xf0);
    large->setSparseHash(sparse.data(), sparse.size());
    batch(8, {root(1, kNodeCloudDrive), child(100, 1, "docs", kNodeFolder), hashed, large});
    reset();
    sql("DROP INDEX nodes_parent; DROP INDEX nodes_fhash; DROP INDEX nodes_shash");
    ASSERT_EQ(sql("SELECT count(*) FROM sqlite_master WHERE type = 'index'"), "0");
    // The dump without its index statements.
    auto dumpWithoutIndexes = [this] {
        f.settleDatabase();
        std::string kept;
        std::istringstream lines(test::commandOutput("sqlite3 '" + file() + "' .dump"));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("CREATE INDEX", 0) != 0) {
                kept += line + "\n";
            }
        }
        return kept;
    };
    const std::string before = dumpWithoutIndexes();
    ASSERT_NE(before.find("INSERT INTO nodes"), std::string::npos);

    f.initialize("AbCdEfGh-rest", kAccount);
    EXPECT_EQ(sql("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'nodes' "
                  "ORDER BY name"),
              "nodes_fhash;nodes_parent;nodes_shash");
    ASSERT_TRUE(available());
    EXPECT_EQ(f.onLoop([&] { return f.cloud().getAccountStatus(); }), 8u);
    ASSERT_TRUE(load());
    ASSERT_EQ(f.children(1)->size(), 1u);
    ASSERT_EQ(f.children(100)->size(), 2u);
    EXPECT_EQ(f.children(100)->front()->getId(), 101u);
    auto [identical] = f.call<std::shared_ptr<MutableNodeData>>(
        [&](Cloud& cloud, auto done) { cloud.getIdenticalNode(full, 0, done); });
    EXPECT_EQ(identical ? identical->getId() : 0, 101u);
    auto [similar] = f.call<std::shared_ptr<MutableNodeData>>(
        [&](Cloud& cloud, auto done) { cloud.getSimilarNode(sparse, 0, 0, done); });
    EXPECT_EQ(similar ? similar->getId() : 0, 102u);
    reset();
    EXPECT_EQ(dumpWithoutIndexes(), before);
}

// The changes another connection sees committed to the file (SQLite's data_version).
class FileChanges {
public:
    explicit FileChanges(const std::string& path) { sqlite3_open(path.c_str(), &db_); }
    ~FileChanges() { sqlite3_close(db_); }
    FileChanges(const FileChanges&) = delete;
    FileChanges& operator=(const FileChanges&) = delete;

    std::int64_t version() {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db_, "PRAGMA data_version", -1, &statement, nullptr);
        std::int64_t value = -1;
        if (sqlite3_step(statement) == SQLITE_ROW) {
            value = sqlite3_column_int64(statement, 0);
        }
        sqlite3_finalize(statement);
        return value;
    }

private:
    sqlite3* db_ = nullptr;
};

// A batch that moved nothing (same status, no node written, account untouched) commits
// nothing: the file is not rewritten and synced for it. Any change of the three still commits.
TEST_F(CloudCacheFileTest, ABatchThatChangedNothingLeavesTheFileAlone) {
    f.initialize("AbCdEfGh-rest", kAccount);
    batch(5, {root(1, kNodeCloudDrive), child(100, 1, "docs", kNodeFolder)});
    FileChanges changes(file());
    const std::int64_t start = changes.version();

    batch(5, {});
    EXPECT_EQ(changes.version(), start);

    batch(5, {child(101, 100, "a.txt")});
    const std::int64_t afterNode = changes.version();
    EXPECT_NE(afterNode, start);
    EXPECT_EQ(sql("SELECT id FROM nodes WHERE parent = 100"), "101");

    f.onLoop([&] {
        f.cloud().updateAccount(kAccount, 1, "renamed", 0, 100, 10, 0, 0, 0, 0, false, false, "",
                                "", "", 0, 0, false, 0);
        return 0;
    });
    batch(5, {});
    const std::int64_t afterAccount = changes.version();
    EXPECT_NE(afterAccount, afterNode);
    EXPECT_EQ(sql("SELECT name, status FROM account"), "renamed|5");

    batch(6, {});
    EXPECT_NE(changes.version(), afterAccount);
    EXPECT_EQ(sql("SELECT status FROM account"), "6");
}

// The batch that moved nothing is answered while the database loop is still busy with earlier
// work: the next batch does not queue behind the file.
TEST_F(CloudCacheFileTest, ABatchThatChangedNothingDoesNotWaitForTheFile) {
    f.initialize("AbCdEfGh-rest", kAccount);
    batch(5, {root(1, kNodeCloudDrive)});
    std::promise<void> release;
    std::promise<void> held;
    f.databaseLoop().post([&release, &held] {
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();

    batch(5, {});
    EXPECT_EQ(f.onLoop([&] { return f.cloud().getAccountStatus(); }), 5u);
    release.set_value();
    batch(7, {});
    EXPECT_EQ(sql("SELECT status FROM account"), "7");
}

}  // namespace
}  // namespace velmora::testing
