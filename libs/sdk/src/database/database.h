#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "database/database_impl.h"
#include "database/database_module.h"
#include "database/record_snapshot.h"
#include "loop/module.h"
#include "velmora/log_site.h"

namespace velmora {

// A typed handle on one table, for the record class T (MutableNodeData, FilesystemData,
// MutableAccountInfoData, MutableUserInfoData and the other record classes). Made by
// openTable() and owned by whoever asked for it; it shares the table with its database.
//
// Threads: the operations may be called from any thread (the cloud cache calls them on the SDK
// loop). Each posts one task to the database loop, in call order, so the operations of one
// database run one at a time in the order they were posted (a transaction holds exactly the
// operations posted between its begin and its commit). Results arrive on the database's
// result task manager, never inline: a result callback exactly once, a row callback once per
// row and once more for the end or the failure. An empty callback is skipped. Work posted after
// the database loop has stopped is dropped with its callback.
//
// Failures are logged by the store and answered with false or (null, false). After the
// database is closed or removed every operation is refused that way.
template <class T>
class Database final : public Module {
public:
    using ResultCallback = std::function<void(bool)>;
    // (row, ok): the row is new and belongs to the receiver.
    using RowCallback = std::function<void(std::unique_ptr<T>, bool)>;
    using TableCallback = std::function<void(std::unique_ptr<Database<T>>)>;

    // The typed table of T in `database` (not owned; it must outlive the handle's use), handed
    // to `callback` on the result task manager; null when the database has no such table.
    static void openTable(DatabaseModule* database, TableCallback callback) {
        TaskManager* databaseLoop = database->getTaskManager();
        database->runOrPost([database, databaseLoop, callback = std::move(callback)] {
            T prototype;
            database->table(prototype, [databaseLoop, callback](std::shared_ptr<DatabaseImpl> table) {
                if (!callback) {
                    return;
                }
                callback(table ? std::make_unique<Database<T>>(databaseLoop, std::move(table))
                               : nullptr);
            });
        });
    }

    // `databaseLoop` is the database's task manager, not owned.
    Database(TaskManager* databaseLoop, std::shared_ptr<DatabaseImpl> table)
        : Module(databaseLoop), table_(std::move(table)) {
        // Set on the database loop, before any read posted after this handle exists.
        runOrPost([table = table_] {
            table->setRecordFactory([]() -> std::unique_ptr<DatabaseRecord> {
                return std::make_unique<T>();
            });
        });
    }

    // Writes the record's row (insert or replace). The column values are copied before this
    // returns: the caller may change or free the record at once.
    void insert(const T& record, ResultCallback callback) {
        // The snapshot and the callback ride in the task itself and are moved on, not copied:
        // each copy would be one more allocation freed on another thread.
        runOrPost([table = table_, values = RecordSnapshot(record),
                   callback = std::move(callback)]() mutable {
            table->insert(values, std::move(callback));
        });
    }

    // The row with this key text; (null, true) when there is none.
    void get(std::string key, RowCallback callback) {
        runOrPost([table = table_, key = std::move(key),
                   rows = typed(std::move(callback))]() mutable { table->get(key, std::move(rows)); });
    }
    // The row with this id.
    void get(std::uint64_t id, RowCallback callback) {
        get(std::to_string(id), std::move(callback));
    }

    // Every row whose `column` equals the number (column -1: every row), at most `limit` rows
    // (0: no limit): (row, true) per row, then (null, true).
    void search(std::int32_t column, std::uint64_t value, std::uint32_t limit,
                RowCallback callback) {
        searchFor(column, std::to_string(value), limit, std::move(callback));
    }
    // The same for a TEXT or BLOB column; the bytes are compared whole, zero bytes included.
    void search(std::int32_t column, const std::vector<std::uint8_t>& value, std::uint32_t limit,
                RowCallback callback) {
        searchFor(column, std::string(value.begin(), value.end()), limit, std::move(callback));
    }

    // Deletes the row with this id; a missing row is no failure.
    void remove(std::uint64_t id, ResultCallback callback) {
        runOrPost([table = table_, key = std::to_string(id),
                   callback = std::move(callback)]() mutable { table->remove(key, std::move(callback)); });
    }

    // Deletes every row of the table.
    void truncate(ResultCallback callback) {
        runOrPost([table = table_, callback = std::move(callback)]() mutable {
            table->truncate(std::move(callback));
        });
    }

private:
    void searchFor(std::int32_t column, std::string value, std::uint32_t limit,
                   RowCallback callback) {
        runOrPost([table = table_, column, value = std::move(value), limit,
                   rows = typed(std::move(callback))]() mutable {
            table->search(column, value, limit, std::move(rows));
        });
    }

    // The row callback of the table, handing rows on as T (a checked cast).
    static DatabaseImpl::RowCallback typed(RowCallback callback) {
        if (!callback) {
            return {};
        }
        return [callback = std::move(callback)](std::unique_ptr<DatabaseRecord> record, bool ok) {
            std::unique_ptr<T> row;
            if (record) {
                if (T* typedRow = dynamic_cast<T*>(record.get())) {
                    record.release();
                    row.reset(typedRow);
                } else {
                    logAt("velmora::Database::typed", spdlog::level::err,
                          "[db] Row of table {} is not of the table's record class",
                          record->getTableName());
                    ok = false;
                }
            }
            callback(std::move(row), ok);
        };
    }

    const std::shared_ptr<DatabaseImpl> table_;
};

}  // namespace velmora
