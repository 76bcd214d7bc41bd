#include "database/sqlite_statement.h"

#include <sqlite3.h>

namespace velmora {

SQLiteStatement::~SQLiteStatement() {
    sqlite3_finalize(statement_);
}

int SQLiteStatement::prepare(sqlite3* connection, const std::string& sql) {
    sqlite3_finalize(statement_);
    statement_ = nullptr;
    if (connection == nullptr) {
        return SQLITE_MISUSE;
    }
    // The v2 interface: a failing step then reports its own code (read-only file, full disk,
    // corruption) rather than the generic error.
    return sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement_, nullptr);
}

}  // namespace velmora
