#include "database/sqlite_statement.h"

#include <sqlite3.h>

namespace velmora {

SQLiteStatement::~SQLiteStatement() {
    finalize();
}

void SQLiteStatement::finalize() {
    sqlite3_finalize(statement_);
    statement_ = nullptr;
}

int SQLiteStatement::prepare(sqlite3* connection, const std::string& sql) {
    finalize();
    if (connection == nullptr) {
        return SQLITE_MISUSE;
    }
    // The v2 interface: a failing step then reports its own code (read-only file, full disk,
    // corruption) rather than the generic error, and a statement kept across a schema change
    // is prepared again by SQLite itself.
    return sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement_, nullptr);
}

int CachedStatement::prepare(sqlite3* connection) {
    if (prepared_.get() != nullptr) {
        return SQLITE_OK;
    }
    return prepared_.prepare(connection, sql_);
}

CachedStatement::Use::~Use() {
    if (sqlite3_stmt* statement = statement_.get()) {
        // The result code of reset repeats the last step's, which the operation has handled.
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }
}

}  // namespace velmora
