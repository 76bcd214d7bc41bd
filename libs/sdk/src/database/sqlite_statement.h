#pragma once
#include <string>
#include <utility>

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
    // Finalizes now; the object is then empty.
    void finalize();

private:
    sqlite3_stmt* statement_ = nullptr;
};

// A table's statement of fixed text, prepared on its first use and kept until finalize():
// parsing the SQL again for every row cost more than running it. Each use ends with a reset
// and cleared bindings (see Use), so between operations the statement holds no read lock (a
// SELECT left on a row would keep COMMIT from ending the transaction) and no value of the last
// row. The owner finalizes it before the connection closes, or the close is refused.
class CachedStatement {
public:
    explicit CachedStatement(std::string sql) : sql_(std::move(sql)) {}
    CachedStatement(const CachedStatement&) = delete;
    CachedStatement& operator=(const CachedStatement&) = delete;

    // One use of the statement: reset and cleared on every path out of the operation.
    class Use {
    public:
        explicit Use(CachedStatement& statement) : statement_(statement) {}
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

    private:
        CachedStatement& statement_;
    };

    const std::string& sql() const { return sql_; }
    // Prepares the text on `connection` unless already prepared; the SQLite result code.
    int prepare(sqlite3* connection);
    sqlite3_stmt* get() const { return prepared_.get(); }
    void finalize() { prepared_.finalize(); }

private:
    const std::string sql_;
    SQLiteStatement prepared_;
};

}  // namespace velmora
