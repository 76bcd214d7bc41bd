#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "database/database_impl.h"
#include "database/sqlite_statement.h"

struct sqlite3;
struct sqlite3_stmt;

namespace velmora {

class SQLiteDatabase;

// One table of an SQLiteDatabase. Everything table-specific comes from the prototype record
// given at creation: the column names and types and the statement texts, built once. The
// statements of fixed text (insert, select, delete, truncate) are prepared on first use and
// kept until the table is detached; a search is prepared for its own column and limit. Values
// are always bound, never written into SQL text; the only names in the SQL are the record
// class's own table and column names.
//
// Threads and results: as DatabaseImpl. Made and detached by its SQLiteDatabase; a detached
// table (its database closed) refuses every operation with an error line.
// Log lines begin with "[db][<path>][<table>]".
class SQLiteDatabaseImpl final : public DatabaseImpl {
public:
    // `connection` and `database` are not owned; the database detaches the table before it
    // closes the connection.
    SQLiteDatabaseImpl(TaskManager* resultTaskManager, sqlite3* connection,
                       const DatabaseRecord& prototype, std::string path,
                       SQLiteDatabase* database);
    ~SQLiteDatabaseImpl() override;

    void insert(const DatabaseRecord& record, ResultCallback callback) override;
    void get(const std::string& key, RowCallback callback) override;
    void search(std::int32_t column, const std::string& value, std::uint32_t limit,
                RowCallback callback) override;
    void remove(const std::string& key, ResultCallback callback) override;
    void truncate(ResultCallback callback) override;

    // Finalizes the kept statements and forgets the connection and the database (database
    // loop only); the database closes its connection after this.
    void detach();

private:
    // False (logged) when the table is detached.
    bool attached() const;
    // Binds `key` as parameter 1 for a comparison with `column`; an SQLite result code.
    int bindKey(sqlite3_stmt* statement, std::int32_t column, const std::string& key) const;
    // A new record restored from the statement's current row, or null when no factory is set.
    std::unique_ptr<DatabaseRecord> restoreRow(sqlite3_stmt* statement) const;
    void noteWriteFailure() const;

    sqlite3* connection_;
    SQLiteDatabase* database_;
    const std::string path_;
    const std::string table_;
    const std::int32_t keyColumn_;
    std::vector<std::string> columnNames_;
    std::vector<std::int32_t> columnTypes_;
    CachedStatement insert_;
    CachedStatement select_;
    CachedStatement delete_;
    CachedStatement truncate_;
    const std::string searchSql_;
};

}  // namespace velmora
