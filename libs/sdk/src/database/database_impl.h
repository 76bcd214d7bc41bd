#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database/database_record.h"

namespace velmora {

class TaskManager;

// One table of an open database, with its row operations. Made by the database
// (DatabaseModule::table), owned by it and shared with the typed tables that use it.
//
// Threads: every operation is called on the database's loop (the typed tables post them
// there) and does its work before returning. Each delivers its result through a task posted to
// the result task manager (run at once when that is null), never inline; an empty callback is
// skipped. A result callback runs exactly once; a row callback once per row and once more for
// the end or the failure. A search hands its rows over in batches: several row callbacks (and
// the end) may run in one task, always in order. Failures are logged by the implementation and
// answered with false or (null, false). After the database is closed the table refuses every
// operation.
//
// Keys: the key of get and remove and the value of search are bytes with their length. For an
// INTEGER column they hold a decimal number, unsigned up to 2^64 - 1 (stored with the same 64
// bits as the signed value) or negative; for a TEXT or BLOB column the bytes themselves.
class DatabaseImpl {
public:
    using ResultCallback = std::function<void(bool)>;
    // (record, ok). A record handed over is new and belongs to the receiver.
    using RowCallback = std::function<void(std::unique_ptr<DatabaseRecord>, bool)>;
    // Makes a new, empty record of the table's class.
    using RecordFactory = std::function<std::unique_ptr<DatabaseRecord>()>;

    // `resultTaskManager` is not owned and must outlive the table.
    explicit DatabaseImpl(TaskManager* resultTaskManager);
    virtual ~DatabaseImpl();
    DatabaseImpl(const DatabaseImpl&) = delete;
    DatabaseImpl& operator=(const DatabaseImpl&) = delete;

    // Writes the record's row, replacing a row with the same key. The record is read before
    // the call returns.
    virtual void insert(const DatabaseRecord& record, ResultCallback callback) = 0;
    // The row with this key: (record, true); no such row: (null, true); failure: (null, false).
    virtual void get(const std::string& key, RowCallback callback) = 0;
    // Every row whose `column` equals `value` (every row when `column` is -1), at most `limit`
    // rows (0: no limit), in the order SQL returns them: (record, true) per row, then
    // (null, true); a failure ends with (null, false).
    virtual void search(std::int32_t column, const std::string& value, std::uint32_t limit,
                        RowCallback callback) = 0;
    // Deletes the row with this key; deleting a missing row succeeds.
    virtual void remove(const std::string& key, ResultCallback callback) = 0;
    // Deletes every row.
    virtual void truncate(ResultCallback callback) = 0;

    // Sets the factory of the records that reads create. Database loop only.
    void setRecordFactory(RecordFactory factory);

protected:
    // A new empty record, or null when no factory is set.
    std::unique_ptr<DatabaseRecord> newRecord() const;
    // The callback is taken by value: the last delivery of an operation moves it in.
    void notifyResult(bool ok, ResultCallback callback) const;
    void notifyRow(std::unique_ptr<DatabaseRecord> record, bool ok, RowCallback callback) const;
    // Hands every row of `rows` to the callback, in order, as (row, true), then, when `end` is
    // set, the end (null, *end): all in one task, so that a search pays one delivery for many
    // rows instead of one each.
    void notifyRows(std::vector<std::unique_ptr<DatabaseRecord>> rows, std::optional<bool> end,
                    RowCallback callback) const;

private:
    TaskManager* const resultTaskManager_;
    RecordFactory factory_;
};

}  // namespace velmora
