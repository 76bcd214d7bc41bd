/*
 * Carries out the operations of one table of the SQLite database module. Each instance takes its
 * table name, columns, column types and key column from a record prototype and builds fixed SQL
 * for insert, select by key, delete by key and truncate, kept in cached statements that each
 * operation prepares through CachedStatement::prepare; search builds its SQL anew on every call.
 * Every operation first checks attached(), binds values by column type, and reports through
 * notifyResult, notifyRow or notifyRows. Failed writes are also reported to the owning
 * SQLiteDatabase. The owner calls detach before closing the connection; after that, every
 * operation fails with a logged error instead of touching the connection.
 */
#include "database/sqlite_database_impl.h"

#include <sqlite3.h>

#include <algorithm>
#include <cassert>
#include <charconv>
#include <optional>
#include <utility>
#include <vector>

#include "database/sqlite_database.h"
#include "database/sqlite_statement.h"
#include "velmora/log_site.h"

namespace velmora {

namespace {

// Rows of a search handed to the result loop per task. One task per row made the delivery
// cost more per row the more rows waited in the result loop's queue; a batch of this size keeps
// the first rows arriving early and the result loop free between batches.
constexpr std::size_t kRowsPerDelivery = 256;

// Bound values are not copied: every operation's value outlives its statement's use, which
// ends with the bindings cleared (CachedStatement::Use) or the statement finalized.
const auto kUntilReset = SQLITE_STATIC;

// A decimal key of an INTEGER column: unsigned up to 2^64 - 1 (ids keep all 64 bits in the
// signed column), or negative. Null for anything else.
std::optional<std::int64_t> integerKey(const std::string& key) {
    // The whole string must parse: from_chars accepts no sign other than a leading '-', no spaces
    // and no trailing characters, so an empty key, "+5", " 5" or "5a" all give null.
    const char* first = key.data();
    const char* last = key.data() + key.size();
    // Negative keys parse as signed, so "-5" gives -5; a lone "-" or anything below INT64_MIN
    // gives null.
    if (!key.empty() && key[0] == '-') {
        std::int64_t value = 0;
        auto [end, error] = std::from_chars(first, last, value);
        return error == std::errc() && end == last ? std::optional<std::int64_t>(value)
                                                   : std::nullopt;
    }
    // Non-negative keys parse as unsigned and are cast, so "9223372036854775808" (2^63) becomes
    // INT64_MIN and "18446744073709551615" becomes -1; anything above 2^64 - 1 gives null.
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(first, last, value);
    return error == std::errc() && end == last
               ? std::optional<std::int64_t>(static_cast<std::int64_t>(value))
               : std::nullopt;
}

// The names joined by ", ", or as many copies of `placeholder` when it is not empty.
std::string joined(const std::vector<std::string>& names, const std::string& placeholder) {
    // Example: {"id", "name"} with "" gives "id, name", and with "?" gives "?, ?"; an empty list
    // gives an empty string.
    std::string list;
    for (const std::string& name : names) {
        if (!list.empty()) {
            list += ", ";
        }
        list += placeholder.empty() ? name : placeholder;
    }
    return list;
}

}  // namespace

// Example: table "nodes" with columns id and name and key column 0 gives "INSERT OR REPLACE INTO
// nodes (id, name) VALUES (?, ?)" and "SELECT * FROM nodes WHERE id = ?". INSERT OR REPLACE makes
// an insert with an existing key replace that row. A negative column count is read as zero
// columns. columnNames_.at throws std::out_of_range when the key column is not one of the columns.
SQLiteDatabaseImpl::SQLiteDatabaseImpl(TaskManager* resultTaskManager, sqlite3* connection,
                                       const DatabaseRecord& prototype, std::string path,
                                       SQLiteDatabase* database)
    : DatabaseImpl(resultTaskManager),
      connection_(connection),
      database_(database),
      path_(std::move(path)),
      table_(prototype.getTableName()),
      keyColumn_(prototype.getKeyColumn()),
      columnNames_(prototype.getColumnNames(),
                   prototype.getColumnNames() + std::max(prototype.getColumnCount(), 0)),
      columnTypes_(prototype.getColumnTypes(),
                   prototype.getColumnTypes() + std::max(prototype.getColumnCount(), 0)),
      insert_("INSERT OR REPLACE INTO " + table_ + " (" + joined(columnNames_, "") + ") VALUES (" +
              joined(columnNames_, "?") + ")"),
      select_("SELECT * FROM " + table_ + " WHERE " + columnNames_.at(keyColumn_) + " = ?"),
      delete_("DELETE FROM " + table_ + " WHERE " + columnNames_.at(keyColumn_) + " = ?"),
      truncate_("DELETE FROM " + table_),
      searchSql_("SELECT * FROM " + table_) {
    const char* site = "velmora::SQLiteDatabaseImpl::SQLiteDatabaseImpl";
    logAt(site, spdlog::level::debug, "[db][{}][{}] Insert statement: {}", path_, table_,
          insert_.sql());
    logAt(site, spdlog::level::debug, "[db][{}][{}] Select statement: {}", path_, table_,
          select_.sql());
    logAt(site, spdlog::level::debug, "[db][{}][{}] Delete statement: {}", path_, table_,
          delete_.sql());
    logAt(site, spdlog::level::debug, "[db][{}][{}] Truncate statement: {}", path_, table_,
          truncate_.sql());
    logAt(site, spdlog::level::debug, "[db][{}][{}] Search statement: {}", path_, table_, searchSql_);
}

SQLiteDatabaseImpl::~SQLiteDatabaseImpl() = default;

// Must run before the connection closes, because SQLite refuses to close a connection that still
// has unfinalized statements. Clearing connection_ makes attached() fail from now on, and clearing
// database_ turns noteWriteFailure into a no-op.
void SQLiteDatabaseImpl::detach() {
    for (CachedStatement* statement : {&insert_, &select_, &delete_, &truncate_}) {
        statement->finalize();
    }
    connection_ = nullptr;
    database_ = nullptr;
}

// Every operation gates on this. The assert checks the calling thread only in debug builds, and
// only while still attached.
bool SQLiteDatabaseImpl::attached() const {
    if (connection_ == nullptr) {
        logAt("velmora::SQLiteDatabaseImpl::attached", spdlog::level::err,
              "[db][{}][{}] Table used after its database was closed", path_, table_);
        return false;
    }
    assert(database_->isOnDatabaseLoop());
    return true;
}

// Called only on the write paths (insert, remove, truncate); get and search failures are not
// reported here. Dropped once the table is detached.
void SQLiteDatabaseImpl::noteWriteFailure() const {
    if (database_ != nullptr) {
        database_->noteWriteFailure();
    }
}

// Always binds parameter 1, since each statement that takes a key has exactly one placeholder;
// `column` only selects the type. Example: "abc" for an INTEGER column gives SQLITE_MISMATCH,
// which the caller logs and reports as a failure.
int SQLiteDatabaseImpl::bindKey(sqlite3_stmt* statement, std::int32_t column,
                                const std::string& key) const {
    switch (columnTypes_[column]) {
        case DatabaseRecord::kInteger: {
            const std::optional<std::int64_t> number = integerKey(key);
            return number ? sqlite3_bind_int64(statement, 1, *number) : SQLITE_MISMATCH;
        }
        case DatabaseRecord::kText:
            // With its length: a key holding a zero byte matches no stored text.
            return sqlite3_bind_text(statement, 1, key.data(), static_cast<int>(key.size()),
                                     kUntilReset);
        // An empty key passes "" and not its data pointer, so it binds as a zero-length blob; a
        // null pointer would bind SQL NULL, which matches nothing under "=".
        case DatabaseRecord::kBlob:
            // With its length: hashes and fingerprints may hold zero bytes.
            return sqlite3_bind_blob(statement, 1, key.empty() ? "" : key.data(),
                                     static_cast<int>(key.size()), kUntilReset);
        // A column of an unknown type cannot be searched or keyed.
        default:
            return SQLITE_MISMATCH;
    }
}

// Columns are read by position, so the table's column order must match the prototype's: SELECT *
// returns them in table order.
std::unique_ptr<DatabaseRecord> SQLiteDatabaseImpl::restoreRow(sqlite3_stmt* statement) const {
    std::unique_ptr<DatabaseRecord> record = newRecord();
    if (!record) {
        logAt("velmora::SQLiteDatabaseImpl::restoreRow", spdlog::level::err,
              "[db][{}][{}] No record factory to read rows with", path_, table_);
        return nullptr;
    }
    // A table written by another version may have fewer columns than the record.
    const int count = std::min<int>(static_cast<int>(columnTypes_.size()),
                                    sqlite3_column_count(statement));
    for (int column = 0; column < count; ++column) {
        switch (columnTypes_[column]) {
            case DatabaseRecord::kInteger:
                // SQL NULL reads as 0 here, so a NULL and a stored zero look the same.
                record->setNumber(column, sqlite3_column_int64(statement, column));
                break;
            case DatabaseRecord::kText:
                record->setString(column, reinterpret_cast<const char*>(
                                              sqlite3_column_text(statement, column)));
                break;
            case DatabaseRecord::kBlob: {
                // Kept apart from the empty case below so that a NULL blob restores as null bytes
                // and an empty blob as an empty value.
                if (sqlite3_column_type(statement, column) == SQLITE_NULL) {
                    record->setBytes(column, nullptr, 0);
                    break;
                }
                // SQLite answers null for an empty BLOB; it stays an empty value, not NULL.
                const auto* data =
                    static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
                const int size = sqlite3_column_bytes(statement, column);
                record->setBytes(column, data != nullptr ? data : DatabaseRecord::emptyBytes(),
                                 static_cast<std::uint32_t>(size));
                break;
            }
            default:
                break;
        }
    }
    return record;
}

// Binds every prototype column in order, then runs one step. INSERT OR REPLACE makes a record with
// an existing key overwrite the old row.
void SQLiteDatabaseImpl::insert(const DatabaseRecord& record, ResultCallback callback) {
    if (!attached()) {
        notifyResult(false, std::move(callback));
        return;
    }
    CachedStatement& statement = insert_;
    // Built before prepare so the bindings are cleared on every return below, failures included.
    const CachedStatement::Use use(statement);
    const int prepared = statement.prepare(connection_);
    if (prepared != SQLITE_OK) {
        logAt("velmora::SQLiteDatabaseImpl::insert", spdlog::level::err,
              "[db][{}][{}] Error preparing insert statement: {} ({})", path_, table_,
              sqlite3_errstr(prepared), prepared);
        noteWriteFailure();
        notifyResult(false, std::move(callback));
        return;
    }
    sqlite3_stmt* stmt = statement.get();
    for (std::int32_t column = 0; column < static_cast<std::int32_t>(columnTypes_.size());
         ++column) {
        // SQLite parameters count from 1, so column 0 binds to parameter 1.
        const int parameter = column + 1;
        int bound = SQLITE_OK;
        switch (columnTypes_[column]) {
            case DatabaseRecord::kInteger:
                bound = sqlite3_bind_int64(stmt, parameter, record.getNumber(column));
                break;
            case DatabaseRecord::kText: {
                const char* text = record.getString(column);
                // Length -1 makes SQLite read up to the terminating zero byte, so text past an
                // embedded zero is not stored; a null string is stored as SQL NULL.
                bound = text ? sqlite3_bind_text(stmt, parameter, text, -1, kUntilReset)
                             : sqlite3_bind_null(stmt, parameter);
                break;
            }
            case DatabaseRecord::kBlob: {
                const std::uint8_t* data = record.getBytes(column);
                bound = data ? sqlite3_bind_blob(stmt, parameter, data,
                                                 static_cast<int>(record.getByteCount(column)),
                                                 kUntilReset)
                             : sqlite3_bind_null(stmt, parameter);
                break;
            }
            // A column of an unknown type is left unbound, which SQLite treats as NULL.
            default:
                break;
        }
        if (bound != SQLITE_OK) {
            logAt("velmora::SQLiteDatabaseImpl::insert", spdlog::level::err,
                  "[db][{}][{}] Error binding parameter ({}:{}) to insert statement: {} ({})",
                  path_, table_, parameter, columnNames_[column], sqlite3_errstr(bound), bound);
            noteWriteFailure();
            notifyResult(false, std::move(callback));
            return;
        }
    }
    // A successful insert ends with SQLITE_DONE; a constraint or I/O error gives another code and
    // the row is not written.
    const int stepped = sqlite3_step(stmt);
    if (stepped != SQLITE_DONE) {
        logAt("velmora::SQLiteDatabaseImpl::insert", spdlog::level::err,
              "[db][{}][{}] Error executing insert statement: {} ({})", path_, table_,
              sqlite3_errstr(stepped), stepped);
        noteWriteFailure();
        notifyResult(false, std::move(callback));
        return;
    }
    notifyResult(true, std::move(callback));
}

// Reads only the first row that matches the key.
void SQLiteDatabaseImpl::get(const std::string& key, RowCallback callback) {
    if (!attached()) {
        notifyRow(nullptr, false, std::move(callback));
        return;
    }
    CachedStatement& statement = select_;
    const CachedStatement::Use use(statement);
    const int prepared = statement.prepare(connection_);
    if (prepared != SQLITE_OK) {
        logAt("velmora::SQLiteDatabaseImpl::get", spdlog::level::err,
              "[db][{}][{}] Error preparing select statement: {} ({})", path_, table_,
              sqlite3_errstr(prepared), prepared);
        notifyRow(nullptr, false, std::move(callback));
        return;
    }
    const int bound = bindKey(statement.get(), keyColumn_, key);
    if (bound != SQLITE_OK) {
        logAt("velmora::SQLiteDatabaseImpl::get", spdlog::level::err,
              "[db][{}][{}] Error binding key to select statement: {} ({})", path_, table_,
              sqlite3_errstr(bound), bound);
        notifyRow(nullptr, false, std::move(callback));
        return;
    }
    const int stepped = sqlite3_step(statement.get());
    if (stepped == SQLITE_DONE) {
        logAt("velmora::SQLiteDatabaseImpl::get", spdlog::level::debug,
              "[db][{}][{}] Database record not found", path_, table_);
        // A missing row is reported as success with no record, so callers can tell "absent" from
        // "failed".
        notifyRow(nullptr, true, std::move(callback));
        return;
    }
    if (stepped != SQLITE_ROW) {
        if (stepped == SQLITE_ERROR) {
            logAt("velmora::SQLiteDatabaseImpl::get", spdlog::level::err,
                  "[db][{}][{}] Error executing select statement: {} ({})", path_, table_,
                  sqlite3_errmsg(connection_), stepped);
        } else {
            logAt("velmora::SQLiteDatabaseImpl::get", spdlog::level::err,
                  "[db][{}][{}] Unexpected error executing select statement: {} ({})", path_,
                  table_, sqlite3_errmsg(connection_), stepped);
        }
        notifyRow(nullptr, false, std::move(callback));
        return;
    }
    // When no record can be built, the result is a failure.
    std::unique_ptr<DatabaseRecord> record = restoreRow(statement.get());
    const bool ok = record != nullptr;
    notifyRow(std::move(record), ok, std::move(callback));
}

// Uses a fresh statement on each call, because the WHERE and LIMIT parts vary. A negative column
// reads all rows and a limit of 0 means no limit. Example: column 1 named "parent" with limit 10
// gives "SELECT * FROM nodes WHERE parent = ? LIMIT 10".
void SQLiteDatabaseImpl::search(std::int32_t column, const std::string& value,
                                std::uint32_t limit, RowCallback callback) {
    if (!attached()) {
        notifyRow(nullptr, false, std::move(callback));
        return;
    }
    const bool byColumn = column >= 0;
    std::string sql = searchSql_;
    // Kept when the column is out of range, so an unknown column is logged and reported like a
    // failed prepare.
    int prepared = SQLITE_RANGE;
    SQLiteStatement statement;
    // Only the record's own column names reach the SQL text; an unknown column is refused.
    if (column < static_cast<std::int32_t>(columnNames_.size())) {
        if (byColumn) {
            sql += " WHERE " + columnNames_[column] + " = ?";
        }
        if (limit != 0) {
            sql += " LIMIT " + std::to_string(limit);
        }
        prepared = statement.prepare(connection_, sql);
    }
    if (prepared != SQLITE_OK) {
        logAt("velmora::SQLiteDatabaseImpl::search", spdlog::level::err,
              "[db][{}][{}] Error preparing search statement: {} ({})", path_, table_,
              sqlite3_errstr(prepared), prepared);
        notifyRow(nullptr, false, std::move(callback));
        return;
    }
    if (byColumn) {
        const int bound = bindKey(statement.get(), column, value);
        if (bound != SQLITE_OK) {
            logAt("velmora::SQLiteDatabaseImpl::search", spdlog::level::err,
                  "[db][{}][{}] Error binding key to search statement: {} ({})", path_, table_,
                  sqlite3_errstr(bound), bound);
            notifyRow(nullptr, false, std::move(callback));
            return;
        }
    }
    // Rows are delivered in batches. Example: 600 matching rows give two batches of 256 marked
    // nullopt (more to come), then a last batch of 88 marked true. The last batch may be empty.
    std::vector<std::unique_ptr<DatabaseRecord>> rows;
    for (;;) {
        const int stepped = sqlite3_step(statement.get());
        if (stepped == SQLITE_ROW) {
            std::unique_ptr<DatabaseRecord> record = restoreRow(statement.get());
            // A row that cannot be restored ends the search: the rows gathered so far go out with
            // a failure.
            if (!record) {
                notifyRows(std::move(rows), false, std::move(callback));
                return;
            }
            rows.push_back(std::move(record));
            if (rows.size() == kRowsPerDelivery) {
                // std::exchange hands over the full batch and leaves rows empty. The callback is
                // copied, not moved, because later batches still need it.
                notifyRows(std::exchange(rows, {}), std::nullopt, callback);
            }
            continue;
        }
        if (stepped == SQLITE_DONE) {
            notifyRows(std::move(rows), true, std::move(callback));
        } else if (stepped == SQLITE_ERROR) {
            logAt("velmora::SQLiteDatabaseImpl::search", spdlog::level::err,
                  "[db][{}][{}] Error executing search statement: {} ({})", path_, table_,
                  sqlite3_errmsg(connection_), stepped);
            notifyRows(std::move(rows), false, std::move(callback));
        } else {
            logAt("velmora::SQLiteDatabaseImpl::search", spdlog::level::err,
                  "[db][{}][{}] Unexpected error executing search statement: {} ({})", path_,
                  table_, sqlite3_errmsg(connection_), stepped);
            notifyRows(std::move(rows), false, std::move(callback));
        }
        return;
    }
}

// Deleting a key that has no row still succeeds: the step ends with SQLITE_DONE either way.
void SQLiteDatabaseImpl::remove(const std::string& key, ResultCallback callback) {
    if (!attached()) {
        notifyResult(false, std::move(callback));
        return;
    }
    CachedStatement& statement = delete_;
    const CachedStatement::Use use(statement);
    const int prepared = statement.prepare(connection_);
    if (prepared != SQLITE_OK) {
        logAt("velmora::SQLiteDatabaseImpl::remove", spdlog::level::err,
              "[db][{}][{}] Error preparing delete statement: {} ({})", path_, table_,
              sqlite3_errstr(prepared), prepared);
        noteWriteFailure();
        notifyResult(false, std::move(callback));
        return;
    }
    const int bound = bindKey(statement.get(), keyColumn_, key);
    if (bound != SQLITE_OK) {
        logAt("velmora::SQLiteDatabaseImpl::remove", spdlog::level::err,
              "[db][{}][{}] Error binding value ({:.{}}) to parameter ({}:{}) in delete "
              "statement: {} ({})",
              path_, table_, key, key.size(), keyColumn_, columnNames_[keyColumn_],
              sqlite3_errstr(bound), bound);
        noteWriteFailure();
        notifyResult(false, std::move(callback));
        return;
    }
    const int stepped = sqlite3_step(statement.get());
    // SQLITE_OK is accepted as well as SQLITE_DONE; any other result counts as a failed write.
    if (stepped != SQLITE_OK && stepped != SQLITE_DONE) {
        logAt("velmora::SQLiteDatabaseImpl::remove", spdlog::level::err,
              "[db][{}][{}] Error executing delete statement: {} ({})", path_, table_,
              sqlite3_errstr(stepped), stepped);
        noteWriteFailure();
        notifyResult(false, std::move(callback));
        return;
    }
    notifyResult(true, std::move(callback));
}

// Removes every row with an unfiltered DELETE; the table and its schema stay.
void SQLiteDatabaseImpl::truncate(ResultCallback callback) {
    if (!attached()) {
        notifyResult(false, std::move(callback));
        return;
    }
    logAt("velmora::SQLiteDatabaseImpl::truncate", spdlog::level::debug,
          "[db][{}][{}] Starting TRUNCATE", path_, table_);
    CachedStatement& statement = truncate_;
    const CachedStatement::Use use(statement);
    const int prepared = statement.prepare(connection_);
    if (prepared != SQLITE_OK) {
        logAt("velmora::SQLiteDatabaseImpl::truncate", spdlog::level::err,
              "[db][{}][{}] Error preparing truncate statement: {}", path_, table_,
              sqlite3_errstr(prepared));
        noteWriteFailure();
        notifyResult(false, std::move(callback));
        return;
    }
    const int stepped = sqlite3_step(statement.get());
    // Anything but SQLITE_DONE (for example SQLITE_BUSY or a read-only file) leaves the rows in
    // place and is reported as a failed write.
    if (stepped != SQLITE_DONE) {
        logAt("velmora::SQLiteDatabaseImpl::truncate", spdlog::level::err,
              "[db][{}][{}] Error executing truncate statement: {}", path_, table_,
              sqlite3_errstr(stepped));
        noteWriteFailure();
        notifyResult(false, std::move(callback));
        return;
    }
    logAt("velmora::SQLiteDatabaseImpl::truncate", spdlog::level::debug,
          "[db][{}][{}] TRUNCATE completed OK", path_, table_);
    notifyResult(true, std::move(callback));
}

}  // namespace velmora
