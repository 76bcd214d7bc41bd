#pragma once
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "database/database.h"
#include "database/filesystem_data.h"
#include "database/mutable_account_info_data.h"
#include "database/mutable_node_data.h"
#include "database/mutable_user_info_data.h"
#include "database/sqlite_database.h"
#include "loop/libuv_loop.h"
#include "support/command_output.h"
#include "support/log_capture.h"
#include "support/await_result.h"
#include "support/temp_folder.h"

namespace velmora::testing {

// An SQLiteDatabase on a real database loop that delivers to a second real loop, over a
// fresh temporary folder. await() checks that every callback arrives on the result loop and
// counts callbacks that arrive a second time.
class DatabaseFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // spdlog builds its registry on first use; doing that before the loop threads exist
        // keeps ThreadSanitizer from seeing a race inside the uninstrumented library.
        spdlog::default_logger_raw();
        databaseLoop_.start();
        resultLoop_.start();
        database_ = std::make_unique<SQLiteDatabase>(&databaseLoop_, &resultLoop_);
        path_ = temp_.file("cloud-v27-session1");
    }

    void TearDown() override {
        databaseLoop_.stop();
        databaseLoop_.join();
        resultLoop_.stop();
        resultLoop_.join();
        database_.reset();
        EXPECT_EQ(*repeated_, 0) << "a result callback ran more than once";
    }

    // Runs `start` with a callback of the shape (Args...) and waits (bounded) for its result.
    template <typename... Args, typename Start>
    std::tuple<std::decay_t<Args>...> await(Start start) {
        return test::awaitResult<Args...>(std::move(start), resultLoop_, repeated_,
                                          std::chrono::seconds(60));
    }

    // Runs one of the database's own operations on the database loop and waits for its bool.
    bool onDatabase(std::function<void(DatabaseModule&, DatabaseModule::ResultCallback)> operation) {
        auto [ok] = await<bool>([&](DatabaseModule::ResultCallback callback) {
            databaseLoop_.post([this, operation, callback] { operation(*database_, callback); });
        });
        return ok;
    }

    DatabaseModule::OpenResult openResult(const std::vector<const DatabaseRecord*>& prototypes) {
        auto [result] = await<DatabaseModule::OpenResult>(
            [&](DatabaseModule::OpenCallback callback) {
                databaseLoop_.post([this, &prototypes, callback] {
                    database_->open(path_, prototypes, callback);
                });
            });
        return result;
    }
    bool open(const std::vector<const DatabaseRecord*>& prototypes) {
        return openResult(prototypes) == DatabaseModule::OpenResult::kOpened;
    }

    // Opens the cloud cache's four tables, in the cache's order.
    DatabaseModule::OpenResult openCloudTablesResult() {
        FilesystemData filesystem;
        MutableNodeData node;
        MutableUserInfoData user;
        MutableAccountInfoData account;
        return openResult({&filesystem, &node, &user, &account});
    }
    bool openCloudTables() { return openCloudTablesResult() == DatabaseModule::OpenResult::kOpened; }

    template <class T>
    std::unique_ptr<Database<T>> table() {
        auto [table] = await<std::unique_ptr<Database<T>>>(
            [&](auto callback) { Database<T>::openTable(database_.get(), callback); });
        return std::move(table);
    }

    template <class T>
    bool insert(Database<T>& table, const T& record) {
        auto [ok] = await<bool>([&](auto callback) { table.insert(record, callback); });
        return ok;
    }

    template <class T, class Key>
    std::pair<std::unique_ptr<T>, bool> get(Database<T>& table, Key key) {
        auto [row, ok] = await<std::unique_ptr<T>, bool>(
            [&](auto callback) { table.get(key, callback); });
        return {std::move(row), ok};
    }

    // Every row a search delivers, and the ok flag of its end marker.
    template <class T, class Value>
    std::pair<std::vector<std::unique_ptr<T>>, bool> search(Database<T>& table,
                                                           std::int32_t column, Value value,
                                                           std::uint32_t limit = 0) {
        struct Rows {
            std::vector<std::unique_ptr<T>> rows;
        };
        auto rows = std::make_shared<Rows>();
        auto [last, ok] = await<std::unique_ptr<T>, bool>([&](auto done) {
            table.search(column, value, limit,
                         [rows, done](std::unique_ptr<T> row, bool rowOk) {
                             if (row && rowOk) {
                                 rows->rows.push_back(std::move(row));
                             } else {
                                 done(std::move(row), rowOk);
                             }
                         });
        });
        EXPECT_EQ(last, nullptr);
        return {std::move(rows->rows), ok};
    }

    template <class T>
    bool remove(Database<T>& table, std::uint64_t id) {
        auto [ok] = await<bool>([&](auto callback) { table.remove(id, callback); });
        return ok;
    }

    template <class Operation>
    bool transaction(Operation operation) {
        auto [ok] = await<bool>([&](auto callback) { (database_.get()->*operation)(callback); });
        return ok;
    }

    // The sqlite3 command line's answer to `sql` on the database file, as the outside view of
    // what the module wrote.
    std::string sqlite3(const std::string& sql) const {
        return test::commandOutput("sqlite3 -batch '" + path_ + "' \"" + sql + "\" 2>&1");
    }

    // Makes the database loop's thread act as an ordinary user for file access, so that file
    // permissions hold for it even when the tests run as root (the file user is per thread).
    void databaseLoopAsOrdinaryUser() {
        if (::geteuid() != 0) {
            return;
        }
        auto [done] = await<bool>([&](auto callback) {
            databaseLoop_.post([callback, result = &resultLoop_] {
                ::setfsuid(65534);
                ::setfsgid(65534);
                result->post([callback] { callback(true); });
            });
        });
        ASSERT_TRUE(done);
    }

    test::TempFolder temp_;
    test::LogCapture log_;
    std::string path_;
    LibuvLoop databaseLoop_;
    LibuvLoop resultLoop_;
    std::unique_ptr<SQLiteDatabase> database_;
    std::shared_ptr<std::atomic<int>> repeated_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace velmora::testing
