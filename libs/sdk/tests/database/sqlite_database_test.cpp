/*
 * Tests the SQLite database module through the shared database fixture. Covered are the schema and
 * statements it creates and logs, the file mode, reopening, gets, searches and removes, keys
 * across the whole unsigned 64-bit range, when a write copies its record, waiting on another
 * connection's lock, dropping read locks, close, remove and discard, and how failures to open are
 * classified. Most tests open the cloud tables, take a typed table with table<T>(), and call it
 * through fixture helpers that return what the callback reported. They then check the file with
 * the sqlite3 command line and check the captured log. Several tests post tasks to the fixture's
 * database loop and hold it with signals, so they can act while a call is queued or waiting.
 */
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include "database_fixture.h"
#include "support/test_signal.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;
using spdlog::level::debug;
using spdlog::level::err;

class SQLiteDatabaseTest : public testing::DatabaseFixture {
protected:
    // Log lines about the whole database start with "[db][<path>]"; lines about one table add
    // "[<table>]".
    std::string db() const { return "[db][" + path_ + "]"; }
    std::string dbTable(const std::string& table) const { return db() + "[" + table + "]"; }

    // A file node with just an id, a parent and a name: the smallest row the node tests need.
    static MutableNodeData node(std::uint64_t id, std::uint64_t parent, const std::string& name) {
        MutableNodeData node;
        node.setId(id);
        node.setType(kNodeFile);
        node.setParent(parent);
        node.setName(name);
        return node;
    }
};

TEST_F(SQLiteDatabaseTest, CreatesTheCloudCacheTablesAsTheCommandLineReadsThem) {
    ASSERT_TRUE(openCloudTables());
    // The sqlite3 shell prints the tables in creation order. Column positions matter too, because
    // searches and the record classes refer to columns by index.
    EXPECT_EQ(
        sqlite3(".schema"),
        "CREATE TABLE filesystem (id INTEGER PRIMARY KEY, type INTEGER, crypto INTEGER, nodekey "
        "BLOB, filesystemkey BLOB, source INTEGER, target INTEGER, permissions INTEGER, ctime "
        "INTEGER);\n"
        "CREATE TABLE nodes (id INTEGER PRIMARY KEY, type INTEGER, name TEXT, key BLOB, "
        "metadata BLOB, shash BLOB, fhash BLOB, size INTEGER, parent INTEGER, filesystem "
        "INTEGER, ctime INTEGER, mtime INTEGER, flags INTEGER, device TEXT, stime INTEGER, cron "
        "TEXT, lpath TEXT, status INTEGER, message TEXT, contact TEXT, subject TEXT, full "
        "INTEGER, inbox TEXT, inboxKey BLOB, extranumber INTEGER, extradata BLOB, ftime INTEGER, "
        "nfolders INTEGER, nfiles INTEGER, ntrerror INTEGER, depth INTEGER);\n"
        "CREATE TABLE users (id INTEGER PRIMARY KEY, ctime INTEGER, email TEXT, firstname TEXT, "
        "lastname TEXT, mfauth INTEGER);\n"
        "CREATE TABLE account (id INTEGER PRIMARY KEY, type INTEGER, name TEXT, ctime INTEGER, "
        "tstorage INTEGER, ustorage INTEGER, rtime INTEGER, period INTEGER, amount INTEGER, "
        "discount INTEGER, credit INTEGER, pmethod INTEGER, plan TEXT, nif TEXT, status INTEGER, "
        "referrercode TEXT, balance INTEGER, upgrades INTEGER, isreseller INTEGER, features "
        "INTEGER);\n");
    EXPECT_TRUE(log_.contains(debug, db() + " Opening database"));
    // The users table stands in for every table: each one logs its create, insert, select, delete,
    // truncate and search statements as it is opened.
    EXPECT_TRUE(log_.contains(
        debug, db() + " Create table statement: CREATE TABLE IF NOT EXISTS users (id INTEGER "
                      "PRIMARY KEY, ctime INTEGER, email TEXT, firstname TEXT, lastname TEXT, "
                      "mfauth INTEGER)"));
    EXPECT_TRUE(log_.contains(debug, dbTable("users") + " Table created"));
    EXPECT_TRUE(log_.contains(
        debug, dbTable("users") + " Insert statement: INSERT OR REPLACE INTO users (id, ctime, "
                                  "email, firstname, lastname, mfauth) VALUES (?, ?, ?, ?, ?, ?)"));
    EXPECT_TRUE(log_.contains(debug,
                              dbTable("users") + " Select statement: SELECT * FROM users WHERE id = ?"));
    EXPECT_TRUE(log_.contains(debug,
                              dbTable("users") + " Delete statement: DELETE FROM users WHERE id = ?"));
    EXPECT_TRUE(log_.contains(debug, dbTable("users") + " Truncate statement: DELETE FROM users"));
    EXPECT_TRUE(log_.contains(debug, dbTable("users") + " Search statement: SELECT * FROM users"));
    EXPECT_TRUE(log_.contains(debug, db() + " Database ready"));
}

TEST_F(SQLiteDatabaseTest, TheFileIsCreatedForItsOwnerOnly) {
    ASSERT_TRUE(openCloudTables());
    struct stat info {};
    ASSERT_EQ(::stat(path_.c_str(), &info), 0);
    // Only the owner may read and write the file; group and others get no access bits.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(SQLiteDatabaseTest, ReopeningAFileKeepsItsTablesAndRows) {
    ASSERT_TRUE(openCloudTables());
    auto nodes = table<MutableNodeData>();
    ASSERT_TRUE(nodes);
    ASSERT_TRUE(insert(*nodes, node(7, 0, "kept")));
    nodes.reset();
    // Both close log lines must appear, so that reopening below starts from a fully closed file.
    ASSERT_TRUE(onDatabase([](DatabaseModule& d, auto callback) { d.close(callback); }));
    EXPECT_TRUE(log_.contains(debug, db() + " Closing database"));
    EXPECT_TRUE(log_.contains(debug, db() + " Database closed"));

    ASSERT_TRUE(openCloudTables());
    nodes = table<MutableNodeData>();
    ASSERT_TRUE(nodes);
    auto [row, ok] = get(*nodes, std::uint64_t(7));
    ASSERT_TRUE(ok);
    ASSERT_TRUE(row);
    EXPECT_STREQ(row->getName(), "kept");
    // There are still 4 entries: the four tables. INTEGER PRIMARY KEY adds no index, and the
    // reopen's CREATE TABLE IF NOT EXISTS adds no second copy.
    EXPECT_EQ(sqlite3("SELECT count(*) FROM sqlite_master"), "4\n");
}

TEST_F(SQLiteDatabaseTest, MissingRowsAndTablesAreNoFailureOrANullTable) {
    MutableUserInfoData user;
    ASSERT_TRUE(open({&user}));
    auto users = table<MutableUserInfoData>();
    ASSERT_TRUE(users);
    auto [row, ok] = get(*users, std::uint64_t(5));
    // A missing row is a success with a null row, and removing an absent id also succeeds.
    EXPECT_TRUE(ok);
    EXPECT_EQ(row, nullptr);
    EXPECT_TRUE(log_.contains(debug, dbTable("users") + " Database record not found"));
    EXPECT_TRUE(remove(*users, 5));

    // Only users was opened here, so asking for nodes gives a null table and an error line.
    EXPECT_EQ(table<MutableNodeData>(), nullptr);
    EXPECT_TRUE(log_.contains(err, dbTable("nodes") + " Table doesn't exist"));
}

TEST_F(SQLiteDatabaseTest, SearchesByColumnOrOverEveryRow) {
    ASSERT_TRUE(openCloudTables());
    auto nodes = table<MutableNodeData>();
    ASSERT_TRUE(nodes);
    ASSERT_TRUE(insert(*nodes, node(1, 0, "root")));
    ASSERT_TRUE(insert(*nodes, node(2, 1, "a")));
    ASSERT_TRUE(insert(*nodes, node(3, 1, "b")));

    // Column -1 searches every row. Column 8 is parent in the schema above, so a value of 0 finds
    // only the root and 1 finds its two children.
    auto [all, allOk] = search(*nodes, -1, std::uint64_t(0));
    EXPECT_TRUE(allOk);
    EXPECT_EQ(all.size(), 3u);
    auto [roots, rootsOk] = search(*nodes, 8, std::uint64_t(0));
    EXPECT_TRUE(rootsOk);
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots[0]->getId(), 1u);
    auto [children, childrenOk] = search(*nodes, 8, std::uint64_t(1));
    EXPECT_TRUE(childrenOk);
    EXPECT_EQ(children.size(), 2u);
    // The last argument caps the rows returned.
    auto [limited, limitedOk] = search(*nodes, 8, std::uint64_t(1), 1);
    EXPECT_TRUE(limitedOk);
    EXPECT_EQ(limited.size(), 1u);

    // A column the record does not have never reaches the SQL text.
    auto [none, noneOk] = search(*nodes, 31, std::uint64_t(0));
    // Nodes have columns 0 to 30, so 31 is refused before any SQL is prepared. The log carries
    // SQLite's range error, code 25.
    EXPECT_FALSE(noneOk);
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(log_.contains(err, dbTable("nodes") +
                                       " Error preparing search statement: column index out of "
                                       "range (25)"));
}

TEST_F(SQLiteDatabaseTest, ABytesSearchComparesEveryByteZerosIncluded) {
    ASSERT_TRUE(openCloudTables());
    auto nodes = table<MutableNodeData>();
    ASSERT_TRUE(nodes);
    // The hashes share the prefix 0x01 and differ only after an embedded zero byte. Each matching
    // only its own row shows the full length is compared, not text up to the first zero.
    const std::vector<Bytes> hashes = {{0x01}, {0x01, 0x00, 0x02}, {0x01, 0x00, 0x03}, {0x00}};
    for (std::size_t i = 0; i < hashes.size(); ++i) {
        MutableNodeData file = node(10 + i, 1, "file");
        file.setFullHash(hashes[i].data(), hashes[i].size());
        ASSERT_TRUE(insert(*nodes, file));
    }
    for (std::size_t i = 0; i < hashes.size(); ++i) {
        // Column 6 is fhash.
        auto [rows, ok] = search(*nodes, 6, hashes[i]);
        EXPECT_TRUE(ok);
        ASSERT_EQ(rows.size(), 1u) << i;
        EXPECT_EQ(rows[0]->getId(), 10 + i);
        EXPECT_EQ(*rows[0]->getFullHash(), hashes[i]);
    }
    // No row was stored with an empty hash, so an empty value matches nothing, and that is still a
    // success.
    auto [empty, emptyOk] = search(*nodes, 6, Bytes{});
    EXPECT_TRUE(emptyOk);
    EXPECT_TRUE(empty.empty());
}

TEST_F(SQLiteDatabaseTest, IdsFrom2To63HitTheirOwnRow) {
    ASSERT_TRUE(openCloudTables());
    auto nodes = table<MutableNodeData>();
    ASSERT_TRUE(nodes);
    // 2^63 + 5 goes into SQLite's signed key as 2^63 + 5 − 2^64 = -9223372036854775803. The
    // maximum signed value sits beside it as a separate row.
    const std::uint64_t high = (std::uint64_t(1) << 63) + 5;
    const std::uint64_t clamped = std::numeric_limits<std::int64_t>::max();
    ASSERT_TRUE(insert(*nodes, node(high, 0, "high")));
    ASSERT_TRUE(insert(*nodes, node(clamped, 0, "clamped")));
    ASSERT_TRUE(insert(*nodes, node(1, high, "child")));
    EXPECT_EQ(sqlite3("SELECT id FROM nodes WHERE name = 'high'"), "-9223372036854775803\n");

    auto [row, ok] = get(*nodes, high);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(row);
    EXPECT_STREQ(row->getName(), "high");
    EXPECT_EQ(row->getId(), high);
    // The parent column takes the same signed form, so a child finds a parent above 2^63.
    auto [children, childrenOk] = search(*nodes, 8, high);
    EXPECT_TRUE(childrenOk);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0]->getParent(), high);

    ASSERT_TRUE(remove(*nodes, high));
    // Removing the high id deletes only its own row; the row at the signed maximum stays.
    EXPECT_EQ(sqlite3("SELECT name FROM nodes ORDER BY name"), "child\nclamped\n");
    // The all-ones id is stored as -1, and no row has it: the result is success with no row.
    auto [max, maxOk] = get(*nodes, std::uint64_t(std::numeric_limits<std::uint64_t>::max()));
    EXPECT_TRUE(maxOk);
    EXPECT_EQ(max, nullptr);
}

TEST_F(SQLiteDatabaseTest, AKeyThatIsNoNumberIsABindFailure) {
    ASSERT_TRUE(openCloudTables());
    auto nodes = table<MutableNodeData>();
    ASSERT_TRUE(nodes);
    // Text keys must be whole numbers that fit in 64 bits. Letters, an empty string, trailing
    // characters, 2^64 and a bare minus sign all fail to bind with a datatype mismatch (20).
    for (const std::string key : {"abc", "", "12x", "18446744073709551616", "-"}) {
        auto [row, ok] = get(*nodes, key);
        EXPECT_FALSE(ok) << key;
        EXPECT_EQ(row, nullptr);
    }
    EXPECT_TRUE(log_.contains(
        err, dbTable("nodes") + " Error binding key to select statement: datatype mismatch (20)"));
    // "-1" parses, so the lookup itself succeeds.
    auto [row, ok] = get(*nodes, std::string("-1"));
    EXPECT_TRUE(ok);
}

TEST_F(SQLiteDatabaseTest, AWriteCopiesTheRecordWhenItIsPosted) {
    ASSERT_TRUE(openCloudTables());
    auto nodes = table<MutableNodeData>();
    ASSERT_TRUE(nodes);
    // Hold the database loop so that the write waits while the caller changes its record.
    test::TestSignal held;
    test::TestSignal release;
    // This task takes the database loop until release is set, so the insert posted next cannot run
    // yet.
    databaseLoop_.post([&] {
        held.set();
        release.wait();
    });
    ASSERT_TRUE(held.wait());
    MutableNodeData record = node(21, 0, "as posted");
    // The record is changed after insert returns but before the loop runs the write. The stored
    // row still shows id 21 and "as posted", so insert copies the record when it is called.
    auto [ok] = await<bool>([&](auto callback) {
        nodes->insert(record, callback);
        record.setId(22);
        record.setName("changed afterwards");
        release.set();
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(sqlite3("SELECT id, name FROM nodes"), "21|as posted\n");
}

// A lock another connection holds for a moment (a second client of the folder, the sqlite3
// shell) is waited for: the write meets it and goes through once it is let go.
TEST_F(SQLiteDatabaseTest, AWriteWaitsForALockAnotherConnectionHoldsForAMoment) {
    ASSERT_TRUE(openCloudTables());
    ::sqlite3* other = nullptr;
    // A second connection through the SQLite C library, separate from the module's own.
    ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
    // The other client waits for locks too, as the sqlite3 shell with a timeout does: while the
    // write retries it takes a shared lock for a moment each time, and a commit that met one
    // without waiting would fail.
    sqlite3_busy_timeout(other, 10000);
    // BEGIN IMMEDIATE takes the write lock straight away and keeps it until COMMIT.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    // The write is queued behind a task that lets the test go only as it ends, so that the
    // database loop goes straight on to the write while the lock is still held.
    test::TestSignal held;
    test::TestSignal queued;
    test::TestSignal ending;
    // ending is set only as this task finishes, so the queued write runs right after while the
    // other connection still holds its lock.
    databaseLoop_.post([&] {
        held.set();
        queued.wait();
        ending.set();
    });
    ASSERT_TRUE(held.wait());
    auto [ok] = await<bool>([&](DatabaseModule::ResultCallback callback) {
        // The write is posted behind the holding task, and only then is that task let go.
        databaseLoop_.post([this, callback] {
            database_->execute("INSERT INTO nodes (id, parent) VALUES (7, 0)", callback);
        });
        queued.set();
        ASSERT_TRUE(ending.wait());
        // COMMIT releases the lock while the write is retrying, so the write must have waited
        // rather than failed.
        EXPECT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    });
    sqlite3_close(other);
    EXPECT_TRUE(ok);
    EXPECT_EQ(sqlite3("SELECT id FROM nodes"), "7\n");
}

TEST_F(SQLiteDatabaseTest, AReadHoldsNoLockOnceItsRowIsDelivered) {
    ASSERT_TRUE(openCloudTables());
    auto nodes = table<MutableNodeData>();
    ASSERT_TRUE(nodes);
    ASSERT_TRUE(insert(*nodes, node(1, 0, "first")));
    ASSERT_TRUE(insert(*nodes, node(2, 1, "second")));
    // Each read stops on its row, before SQLite would end the statement by itself; a
    // statement kept in that state would hold a read lock that stops every other writer.
    auto [row, ok] = get(*nodes, std::uint64_t(1));
    ASSERT_TRUE(ok);
    ASSERT_TRUE(row);
    auto [limited, limitedOk] = search(*nodes, -1, std::uint64_t(0), 1);
    ASSERT_TRUE(limitedOk);
    EXPECT_EQ(sqlite3("INSERT INTO nodes (id, parent) VALUES (3, 42)"), "");
    EXPECT_EQ(sqlite3("SELECT parent FROM nodes WHERE id = 3"), "42\n");
    // And the kept statements find the outside row too.
    auto [outside, outsideOk] = get(*nodes, std::uint64_t(3));
    ASSERT_TRUE(outsideOk);
    ASSERT_TRUE(outside);
    EXPECT_EQ(outside->getParent(), 42u);
}

TEST_F(SQLiteDatabaseTest, EveryRowKeepsOnlyItsOwnValues) {
    ASSERT_TRUE(openCloudTables());
    auto nodes = table<MutableNodeData>();
    ASSERT_TRUE(nodes);
    MutableNodeData full = node(1, 0, "full");
    const Bytes hash(32, 9);
    full.setFullHash(hash.data(), hash.size());
    full.setKey(hash.data(), hash.size());
    ASSERT_TRUE(insert(*nodes, full));
    MutableNodeData bare;
    bare.setId(2);
    // The insert statement prepared at open serves both rows. The second row must not take the
    // first one's bound name, hash and key, so its columns come out NULL.
    ASSERT_TRUE(insert(*nodes, bare));
    EXPECT_EQ(sqlite3("SELECT id, name IS NULL, fhash IS NULL, key IS NULL FROM nodes ORDER BY id"),
              "1|0|0|0\n2|1|1|1\n");
}

TEST_F(SQLiteDatabaseTest, EmptyCallbacksAreSkipped) {
    ASSERT_TRUE(openCloudTables());
    auto nodes = table<MutableNodeData>();
    ASSERT_TRUE(nodes);
    // Empty callbacks still let the work run: the row is stored and the commit is logged, but
    // nothing is called back.
    nodes->insert(node(5, 0, "quiet"), {});
    nodes->get(std::uint64_t(5), {});
    database_->beginTransaction({});
    database_->commitTransaction({});
    auto [row, ok] = get(*nodes, std::uint64_t(5));
    ASSERT_TRUE(row);
    EXPECT_TRUE(log_.contains(debug, db() + " COMMIT completed OK"));
}

TEST_F(SQLiteDatabaseTest, CloseAndRemoveOfAClosedDatabaseAreRefusedQuietly) {
    // A database that was never opened refuses close and remove, and logs no line tagged "[db]".
    EXPECT_FALSE(onDatabase([](DatabaseModule& d, auto callback) { d.close(callback); }));
    EXPECT_FALSE(onDatabase([](DatabaseModule& d, auto callback) { d.remove(callback); }));
    for (const auto& line : log_.lines()) {
        EXPECT_EQ(line.text.find("[db]"), std::string::npos) << line.text;
    }
}

TEST_F(SQLiteDatabaseTest, RemoveClosesAndDeletesTheFile) {
    ASSERT_TRUE(openCloudTables());
    ASSERT_TRUE(onDatabase([](DatabaseModule& d, auto callback) { d.remove(callback); }));
    EXPECT_FALSE(std::filesystem::exists(path_));
    EXPECT_TRUE(log_.contains(debug, db() + " Removing database"));
    EXPECT_TRUE(log_.contains(debug, db() + " Database removed"));
    // After a remove the database is closed, so a second remove is refused.
    EXPECT_FALSE(onDatabase([](DatabaseModule& d, auto callback) { d.remove(callback); }));
}

TEST_F(SQLiteDatabaseTest, TypedTablesAreRefusedAfterClose) {
    ASSERT_TRUE(openCloudTables());
    auto nodes = table<MutableNodeData>();
    ASSERT_TRUE(nodes);
    ASSERT_TRUE(insert(*nodes, node(1, 0, "n")));
    ASSERT_TRUE(onDatabase([](DatabaseModule& d, auto callback) { d.close(callback); }));

    // A typed table taken before close refuses every operation afterwards and logs that it was
    // used after its database closed.
    EXPECT_FALSE(insert(*nodes, node(2, 0, "late")));
    auto [row, ok] = get(*nodes, std::uint64_t(1));
    EXPECT_FALSE(ok);
    EXPECT_EQ(row, nullptr);
    auto [rows, searchOk] = search(*nodes, -1, std::uint64_t(0));
    EXPECT_FALSE(searchOk);
    EXPECT_FALSE(remove(*nodes, 1));
    auto [truncated] = await<bool>([&](auto callback) { nodes->truncate(callback); });
    EXPECT_FALSE(truncated);
    EXPECT_TRUE(log_.contains(err, dbTable("nodes") + " Table used after its database was closed"));

    // The same after the database object itself is gone.
    databaseLoop_.post([this] { database_.reset(); });
    auto [afterDelete, afterOk] = get(*nodes, std::uint64_t(1));
    EXPECT_FALSE(afterOk);
}

TEST_F(SQLiteDatabaseTest, AnUnwritableFolderFailsToOpen) {
    const std::string folder = temp_.file("locked");
    std::filesystem::create_directory(folder);
    ::chmod(temp_.path().c_str(), 0755);
    ::chmod(folder.c_str(), 0555);
    path_ = folder + "/cloud-v27-session1";
    databaseLoopAsOrdinaryUser();
    EXPECT_FALSE(openCloudTables());
    // SQLite's cannot-open error, code 14, appears in the log, and no file is left behind.
    EXPECT_TRUE(log_.contains(err, db() + " Error opening database: unable to open database file (14)"));
    EXPECT_FALSE(std::filesystem::exists(path_));
    // The connection SQLite handed back is released by close.
    EXPECT_TRUE(onDatabase([](DatabaseModule& d, auto callback) { d.close(callback); }));
}

TEST_F(SQLiteDatabaseTest, ACorruptFileFailsToOpenAndLeavesNoTables) {
    {
        std::ofstream corrupt(path_, std::ios::binary);
        // 4096 bytes of 'x' have no SQLite header. The failure shows at the first CREATE TABLE,
        // with code 26.
        corrupt << std::string(4096, 'x');
    }
    EXPECT_FALSE(openCloudTables());
    EXPECT_TRUE(log_.contains(err, dbTable("filesystem") +
                                       " Error creating table: file is not a database (26)"));
    EXPECT_EQ(table<FilesystemData>(), nullptr);
    // The failed open leaves nothing open, so close is refused.
    EXPECT_FALSE(onDatabase([](DatabaseModule& d, auto callback) { d.close(callback); }));
}

// SQLite falls back to reading alone when a file cannot be opened for writing, and a folder
// without room for a journal shows only at the first write: both are refused at open, told
// apart from a damaged file and from other failures, and the file is left as it was.
TEST_F(SQLiteDatabaseTest, AFileThatCannotTakeWritesIsRefusedAtOpenAndLeftAlone) {
    using OpenResult = DatabaseModule::OpenResult;
    ASSERT_TRUE(openCloudTables());
    auto nodes = table<MutableNodeData>();
    ASSERT_TRUE(insert(*nodes, node(1, 0, "stored")));
    nodes.reset();
    ASSERT_TRUE(onDatabase([](DatabaseModule& d, auto callback) { d.close(callback); }));
    const std::string folder = temp_.path().string();
    ::chmod(folder.c_str(), 0755);
    // When the test runs as root, the file, its folder and its lock file are handed to another
    // user, so that the permission bits below apply to the database loop.
    if (::geteuid() == 0) {
        ::chown(folder.c_str(), 65534, 65534);
        ::chown(path_.c_str(), 65534, 65534);
        // Its lock file is that user's too, as the user's own open would have made it.
        ::chown((path_ + "-lock").c_str(), 65534, 65534);
    }
    databaseLoopAsOrdinaryUser();
    // Read once before the cases: each case must leave these rows exactly as they were.
    const std::string original = sqlite3("SELECT id, name FROM nodes");
    struct Case {
        const char* name;
        mode_t fileMode;
        mode_t folderMode;
        OpenResult result;
        const char* logged;
    };
    // All three cases where writing is impossible report kNotWritable, each with its own log line.
    // A read-only folder shows only when the module tries to write, as SQLite's read-only error,
    // code 8.
    const Case cases[] = {
        {"read-only file", 0444, 0755, OpenResult::kNotWritable,
         " Error opening database: the file can only be read"},
        {"read-only folder", 0644, 0555, OpenResult::kNotWritable,
         " Error opening database for writing: attempt to write a readonly database (8)"},
        {"no access at all", 0000, 0755, OpenResult::kNotWritable,
         " Error opening database: unable to open database file (14)"},
        {"writable", 0600, 0755, OpenResult::kOpened, " Database ready"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_.clear();
        ::chmod(path_.c_str(), c.fileMode);
        ::chmod(folder.c_str(), c.folderMode);
        EXPECT_EQ(openCloudTablesResult(), c.result);
        EXPECT_TRUE(log_.contains(c.result == OpenResult::kOpened ? spdlog::level::debug : err,
                                  db() + c.logged));
        ::chmod(folder.c_str(), 0755);
        ::chmod(path_.c_str(), 0600);
        EXPECT_EQ(sqlite3("SELECT id, name FROM nodes"), original);
        // The open's write check leaves no table named write_probe in the file.
        EXPECT_EQ(sqlite3("SELECT count(*) FROM sqlite_master WHERE name = 'write_probe'"), "0\n");
        // The close result is ignored because some cases never opened.
        onDatabase([](DatabaseModule& d, auto callback) { d.close(callback); });
    }
}

TEST_F(SQLiteDatabaseTest, DamageAndOtherFailuresAreToldApart) {
    using OpenResult = DatabaseModule::OpenResult;
    struct Case {
        const char* name;
        std::function<void()> make;
        OpenResult result;
    };
    // Garbage bytes and a truncated file report kDamaged. A folder where the file should be, and a
    // missing parent folder, report kFailed.
    const Case cases[] = {
        {"not a database",
         [&] {
             std::ofstream garbage(path_, std::ios::binary);
             garbage << std::string(8192, 'x');
         },
         OpenResult::kDamaged},
        {"cut short",
         [&] {
             ASSERT_TRUE(openCloudTables());
             auto nodes = table<MutableNodeData>();
             // 200 names of 300 bytes make about 60000 bytes of rows across many pages, so halving
             // the file cuts real data.
             for (std::uint64_t id = 1; id <= 200; ++id) {
                 ASSERT_TRUE(insert(*nodes, node(id, 0, std::string(300, 'n'))));
             }
             nodes.reset();
             onDatabase([](DatabaseModule& d, auto callback) { d.close(callback); });
             std::filesystem::resize_file(path_, std::filesystem::file_size(path_) / 2);
         },
         OpenResult::kDamaged},
        {"a folder in its place", [&] { std::filesystem::create_directory(path_); },
         OpenResult::kFailed},
        {"no such folder", [&] { path_ = temp_.file("missing/cloud-v27-session1"); },
         OpenResult::kFailed},
    };
    const std::string path = path_;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // path_ is reset for each case because the last case points it elsewhere. remove_all
        // clears whatever the case before left there.
        path_ = path;
        std::filesystem::remove_all(path_);
        c.make();
        EXPECT_EQ(openCloudTablesResult(), c.result);
        onDatabase([](DatabaseModule& d, auto callback) { d.close(callback); });
    }
}

// A discarded database leaves neither its file nor a log, journal or shared memory beside it
// (a new file of that name would be rebuilt from them); a folder that keeps them says so.
TEST_F(SQLiteDatabaseTest, DiscardDeletesTheFileAndWhatSQLiteKeepsBesideIt) {
    ASSERT_TRUE(openCloudTables());
    ASSERT_TRUE(onDatabase([](DatabaseModule& d, auto callback) {
        // WAL mode makes the first write create a -wal file beside the database.
        d.execute("PRAGMA journal_mode = WAL", callback);
    }));
    auto nodes = table<MutableNodeData>();
    ASSERT_TRUE(insert(*nodes, node(1, 0, "logged")));
    ASSERT_TRUE(std::filesystem::exists(path_ + "-wal"));
    {
        // A stray journal is written by hand, so discard must remove that suffix as well.
        std::ofstream journal(path_ + "-journal");
        journal << "left over";
    }
    const std::string path = path_;
    EXPECT_TRUE(onDatabase([path](DatabaseModule& d, auto callback) { d.discard(path, callback); }));
    // Discard leaves none of the file, -wal, -shm or -journal.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        EXPECT_FALSE(std::filesystem::exists(path_ + suffix)) << suffix;
    }
    // A discarded database is closed: its tables refuse.
    EXPECT_FALSE(insert(*nodes, node(2, 0, "late")));
    // Nothing there is nothing to keep.
    EXPECT_TRUE(onDatabase([path](DatabaseModule& d, auto callback) { d.discard(path, callback); }));

    ASSERT_TRUE(openCloudTables());
    ASSERT_TRUE(onDatabase([](DatabaseModule& d, auto callback) { d.close(callback); }));
    ::chmod(temp_.path().c_str(), 0555);
    if (::geteuid() == 0) {
        ::chown(path_.c_str(), 65534, 65534);
        ::chown((path_ + "-lock").c_str(), 65534, 65534);
    }
    databaseLoopAsOrdinaryUser();
    log_.clear();
    EXPECT_FALSE(onDatabase([path](DatabaseModule& d, auto callback) { d.discard(path, callback); }));
    EXPECT_TRUE(log_.contains(err, db() + " Error discarding " + path_ + ": Permission denied"));
    EXPECT_TRUE(std::filesystem::exists(path_));
    ::chmod(temp_.path().c_str(), 0755);
}

}  // namespace
}  // namespace velmora
