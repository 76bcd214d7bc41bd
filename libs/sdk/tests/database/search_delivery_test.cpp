// How a search hands its rows over: every row in SQLite's order, then one end, all on the
// result task manager and none inline, in far fewer tasks than rows.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "database/database.h"
#include "database/filesystem_data.h"
#include "database/mutable_account_info_data.h"
#include "database/mutable_node_data.h"
#include "database/mutable_user_info_data.h"
#include "database/sqlite_database.h"
#include "loop/libuv_loop.h"
#include "support/command_output.h"
#include "support/temp_folder.h"

namespace velmora {
namespace {

// A result task manager that the test runs by hand, counting the tasks posted to it.
class CountedResults final : public TaskManager {
public:
    void post(Task task) override {
        ++posted;
        TaskManager::post(std::move(task));
    }
    std::atomic<int> posted{0};
};

class SearchDeliveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        databaseLoop_.start();
        database_ = std::make_unique<SQLiteDatabase>(&databaseLoop_, &results_);
        path_ = temp_.file("cloud-v27-delivery");
        databaseLoop_.post([this] {
            FilesystemData filesystem;
            MutableNodeData node;
            MutableUserInfoData user;
            MutableAccountInfoData account;
            database_->open(path_, {&filesystem, &node, &user, &account}, nullptr);
        });
        Database<MutableNodeData>::openTable(database_.get(),
                                             [this](auto table) { nodes_ = std::move(table); });
        runResults();
        ASSERT_TRUE(nodes_);
    }

    void TearDown() override {
        nodes_.reset();
        databaseLoop_.post([this] { database_->close(nullptr); });
        settleDatabaseLoop();
        databaseLoop_.stop();
        databaseLoop_.join();
        database_.reset();
    }

    // Waits until the database loop has done everything posted to it so far.
    void settleDatabaseLoop() {
        std::promise<void> reached;
        databaseLoop_.post([&reached] { reached.set_value(); });
        reached.get_future().wait();
    }
    // Runs on this thread what the database loop has handed over by now.
    void runResults() {
        settleDatabaseLoop();
        results_.executeTasks();
    }

    // `count` nodes under parent 7, written by the sqlite3 command line (ids 1 to count), and
    // nodes under another parent around them.
    void fill(int count) {
        const std::string sql =
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(count + 20) +
            ") INSERT INTO nodes (id, parent, name) SELECT i, CASE WHEN i <= " +
            std::to_string(count) + " THEN 7 ELSE 8 END, 'n' || i FROM n";
        ASSERT_EQ(test::commandOutput("sqlite3 -batch '" + path_ + "' \"" + sql + "\" 2>&1"), "");
    }

    test::TempFolder temp_;
    std::string path_;
    LibuvLoop databaseLoop_;
    CountedResults results_;
    std::unique_ptr<SQLiteDatabase> database_;
    std::unique_ptr<Database<MutableNodeData>> nodes_;
};

TEST_F(SearchDeliveryTest, RowsArriveInOrderThenOneEndInFewTasks) {
    // Counts around the sizes a delivery might be cut at, and a large folder.
    for (const int count : {0, 1, 2, 255, 256, 257, 511, 512, 513, 10000}) {
        SCOPED_TRACE(count);
        ASSERT_EQ(test::commandOutput("sqlite3 -batch '" + path_ + "' 'DELETE FROM nodes' 2>&1"),
                  "");
        fill(count);
        struct Seen {
            std::vector<std::uint64_t> ids;
            int ends = 0;
            bool ok = false;
            bool rowAfterEnd = false;
        };
        auto seen = std::make_shared<Seen>();
        const int postedBefore = results_.posted;
        nodes_->search(8, std::uint64_t(7), 0,
                       [seen](std::unique_ptr<MutableNodeData> row, bool ok) {
                           if (row) {
                               seen->rowAfterEnd = seen->rowAfterEnd || seen->ends > 0;
                               seen->ids.push_back(row->getId());
                               return;
                           }
                           ++seen->ends;
                           seen->ok = ok;
                       });
        settleDatabaseLoop();
        // Nothing runs before the result task manager runs it.
        EXPECT_TRUE(seen->ids.empty());
        EXPECT_EQ(seen->ends, 0);
        results_.executeTasks();

        std::vector<std::uint64_t> expected;
        for (int id = 1; id <= count; ++id) {
            expected.push_back(static_cast<std::uint64_t>(id));
        }
        EXPECT_EQ(seen->ids, expected);
        EXPECT_EQ(seen->ends, 1);
        EXPECT_TRUE(seen->ok);
        EXPECT_FALSE(seen->rowAfterEnd);
        // One task per row made a large listing cost more per row than a small one.
        EXPECT_LE(results_.posted - postedBefore, 2 + count / 100);
    }
}

}  // namespace
}  // namespace velmora
