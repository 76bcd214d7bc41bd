#pragma once
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace velmora {

// One prepared SQLite statement, finalized when the object goes: every path of an operation
// releases its statement.
class SQLiteStatement {
public:
    SQLiteStatement() = default;
    ~SQLiteStatement();
    SQLiteStatement(const SQLiteStatement&) = delete;
    SQLiteStatement& operator=(const SQLiteStatement&) = delete;

    // Prepares `sql` on `connection`; returns the SQLite result code (0 on success). A null
    // connection is refused with the misuse code.
    int prepare(sqlite3* connection, const std::string& sql);
    sqlite3_stmt* get() const { return statement_; }

private:
    sqlite3_stmt* statement_ = nullptr;
};

}  // namespace velmora
