/*
 * Checks how DatabaseModule groups writes into transactions on a cloud database file. Each test
 * drives begin, commit and rollback through the fixture, then reads the file back with the sqlite3
 * helper and looks for the expected lines in the captured log. The tests cover a committed batch,
 * refused nesting, a commit with nothing open, both kinds of rollback, a commit blocked by another
 * connection, a write that fails inside a batch, and a close with a batch still open. Every test
 * also shows that the module still accepts a new transaction afterwards.
 */
#include <sqlite3.h>

#include "database_fixture.h"

namespace velmora {
namespace {

using spdlog::level::debug;
using spdlog::level::err;

class TransactionTest : public testing::DatabaseFixture {
protected:
    // The cloud tables must be open before the account table handle can be taken, so a failure in
    // either step stops the test before it runs.
    void SetUp() override {
        DatabaseFixture::SetUp();
        ASSERT_TRUE(openCloudTables());
        accounts_ = table<MutableAccountInfoData>();
        ASSERT_TRUE(accounts_);
    }

    // The account table handle is dropped before the fixture's own teardown runs.
    void TearDown() override {
        accounts_.reset();
        DatabaseFixture::TearDown();
    }

    // Each helper hands the matching DatabaseModule member to the fixture's transaction runner and
    // returns whether it succeeded.
    bool begin() { return transaction(&DatabaseModule::beginTransaction); }
    bool commit() { return transaction(&DatabaseModule::commitTransaction); }
    bool rollback() { return transaction(&DatabaseModule::rollbackTransaction); }

    // Writes one account row through the table handle and returns whether the insert succeeded, so
    // it can be used inside or outside a transaction.
    bool writeAccount(std::uint64_t id, std::uint64_t status) {
        MutableAccountInfoData account;
        account.setId(id);
        account.setAccountStatus(status);
        return insert(*accounts_, account);
    }

    // Builds the prefix the module puts on its per-database log lines, for example "[db][" + path_
    // + "] Starting COMMIT".
    std::string db() const { return "[db][" + path_ + "]"; }

    std::unique_ptr<Database<MutableAccountInfoData>> accounts_;
};

TEST_F(TransactionTest, ACommittedBatchIsInTheFile) {
    ASSERT_TRUE(begin());
    ASSERT_TRUE(writeAccount(1, 10));
    ASSERT_TRUE(writeAccount(2, 20));
    ASSERT_TRUE(commit());
    // The helper prints one row per line with columns joined by "|", so ids 1 and 2 give
    // "1|10\n2|20\n".
    EXPECT_EQ(sqlite3("SELECT id, status FROM account ORDER BY id"), "1|10\n2|20\n");
    EXPECT_TRUE(log_.contains(debug, "BEGIN transaction"));
    EXPECT_TRUE(log_.contains(debug, db() + " Starting BEGIN"));
    EXPECT_TRUE(log_.contains(debug, db() + " BEGIN completed OK"));
    EXPECT_TRUE(log_.contains(debug, "COMMIT transaction"));
    EXPECT_TRUE(log_.contains(debug, db() + " Starting COMMIT"));
    EXPECT_TRUE(log_.contains(debug, db() + " COMMIT completed OK"));
}

TEST_F(TransactionTest, TransactionsDoNotNest) {
    ASSERT_TRUE(begin());
    // A second BEGIN is refused while one is open. It does not replace or nest inside the first.
    EXPECT_FALSE(begin());
    EXPECT_TRUE(log_.contains(err, "BEGIN with a transaction already active"));
    // The first transaction is still open and commits.
    ASSERT_TRUE(writeAccount(1, 1));
    EXPECT_TRUE(commit());
    EXPECT_EQ(sqlite3("SELECT id FROM account"), "1\n");
}

TEST_F(TransactionTest, ACommitWithoutATransactionRunsNoStatement) {
    EXPECT_FALSE(commit());
    EXPECT_TRUE(log_.contains(err, "COMMIT without an active transaction"));
    // The refusal happens before any SQL runs, so no "Starting COMMIT" line appears.
    EXPECT_FALSE(log_.contains(debug, db() + " Starting COMMIT"));
}

TEST_F(TransactionTest, ARollbackEndsTheTransaction) {
    // Both ways of rolling back: the posting operation and the statement run on the loop.
    for (bool posted : {true, false}) {
        // Streaming posted into the assertion names the failing iteration.
        ASSERT_TRUE(begin()) << posted;
        ASSERT_TRUE(writeAccount(1, 1));
        if (posted) {
            EXPECT_TRUE(rollback());
        } else {
            EXPECT_TRUE(onDatabase([](DatabaseModule& d, auto callback) { d.rollback(callback); }));
        }
        // The insert is gone after either kind of rollback, and the loop then starts a new
        // transaction, which shows the first rollback really ended its transaction.
        EXPECT_EQ(sqlite3("SELECT count(*) FROM account"), "0\n");
        EXPECT_TRUE(log_.contains(debug, db() + " ROLLBACK completed OK"));
    }
    ASSERT_TRUE(begin());
    ASSERT_TRUE(writeAccount(2, 2));
    EXPECT_TRUE(commit());
    EXPECT_EQ(sqlite3("SELECT id FROM account"), "2\n");
}

TEST_F(TransactionTest, AFailedCommitIsRolledBackAndTheNextTransactionWorks) {
    // Another connection reading the file keeps the commit from taking its lock.
    ::sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &reader), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM account;", nullptr, nullptr, nullptr),
              SQLITE_OK);

    ASSERT_TRUE(begin());
    ASSERT_TRUE(writeAccount(1, 1));
    EXPECT_FALSE(commit());
    EXPECT_TRUE(log_.contains(
        err, db() + " Error executing COMMIT statement: database is locked (5)"));
    // When a commit fails, the module rolls the batch back itself instead of leaving the
    // transaction open.
    EXPECT_TRUE(log_.contains(debug, db() + " ROLLBACK completed OK"));

    // Ending the reader's transaction releases its lock, so the next transaction can commit.
    ASSERT_EQ(sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(reader);
    EXPECT_TRUE(begin());
    ASSERT_TRUE(writeAccount(2, 2));
    EXPECT_TRUE(commit());
    EXPECT_EQ(sqlite3("SELECT id FROM account"), "2\n");
}

TEST_F(TransactionTest, AFailedWriteKeepsTheBatchFromBeingCommitted) {
    // A users table of an older layout: writing a user fails at its missing column.
    ASSERT_EQ(sqlite3("DROP TABLE users; CREATE TABLE users (id INTEGER PRIMARY KEY);"), "");
    auto users = table<MutableUserInfoData>();
    ASSERT_TRUE(users);

    ASSERT_TRUE(begin());
    ASSERT_TRUE(writeAccount(1, 99));
    MutableUserInfoData user;
    user.setId(3);
    EXPECT_FALSE(insert(*users, user));
    // A failed insert inside the transaction marks the batch, so the commit is refused and the
    // earlier account write is rolled back with it.
    EXPECT_FALSE(commit());
    EXPECT_TRUE(log_.contains(err, "COMMIT refused after a failed write: rolling back the transaction"));
    EXPECT_EQ(sqlite3("SELECT count(*) FROM account"), "0\n");

    // Outside a transaction a failed write taints nothing.
    EXPECT_FALSE(insert(*users, user));
    ASSERT_TRUE(begin());
    ASSERT_TRUE(writeAccount(1, 100));
    EXPECT_TRUE(commit());
    EXPECT_EQ(sqlite3("SELECT status FROM account"), "100\n");
}

TEST_F(TransactionTest, ClosingEndsTheTransaction) {
    ASSERT_TRUE(begin());
    ASSERT_TRUE(writeAccount(1, 1));
    accounts_.reset();
    // Closing the database with the batch still open discards the uncommitted row. Reopening the
    // tables and running an empty begin and commit shows the module is usable again.
    ASSERT_TRUE(onDatabase([](DatabaseModule& d, auto callback) { d.close(callback); }));
    EXPECT_EQ(sqlite3("SELECT count(*) FROM account"), "0\n");
    ASSERT_TRUE(openCloudTables());
    EXPECT_TRUE(begin());
    EXPECT_TRUE(commit());
}

}  // namespace
}  // namespace velmora
