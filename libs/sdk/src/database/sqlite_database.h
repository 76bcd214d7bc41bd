#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "database/database_file_hold.h"
#include "database/database_module.h"

struct sqlite3;

namespace velmora {

class SQLiteDatabaseImpl;

// The database module on SQLite: one connection to one file, one SQLiteDatabaseImpl per
// table. The tables keep their statements of fixed text prepared; closing detaches the tables,
// which finalizes those statements, before the connection closes. The API manager
// makes two: the cloud cache database and the one handed to the transfer managers.
//
// Threads: as DatabaseModule; the connection is only touched on the database loop. Owned by
// the API manager and deleted after the database loop has stopped; the destructor closes an
// open database.
//
// A new database file is created readable and writable by its owner only: it holds node keys.
// An existing file that SQLite could only open for reading (its mode, its owner, a folder where
// no journal can be made) is refused at open, not used silently read-only.
// An open database holds its file (DatabaseFileHold) until it is closed: a file held
// exclusively by another (being deleted) is refused at open with kHeld; one whose lock file's
// name holds anything but a plain file of this user is refused with kRefused, and that thing is
// never written, locked or deleted; the database beside it is deleted only by a removal.
// Log lines begin with "[db][<path>]".
class SQLiteDatabase final : public DatabaseModule {
public:
    SQLiteDatabase(TaskManager* taskManager, TaskManager* resultTaskManager);
    ~SQLiteDatabase() override;

    // Opening a database that holds a connection (open, or left by a failed open) closes that
    // connection first.
    void open(const std::string& path, const std::vector<const DatabaseRecord*>& prototypes,
              OpenCallback callback) override;
    OpenResult openNow(const std::string& path,
                       const std::vector<const DatabaseRecord*>& prototypes) override;
    void close(ResultCallback callback) override;
    void closeAtRest(const std::string& restingSql, ResultCallback callback) override;
    bool closeNow(const std::string& restingSql) override;
    void remove(ResultCallback callback) override;
    void discard(const std::string& path, ResultCallback callback) override;
    void table(const DatabaseRecord& prototype, TableCallback callback) override;
    void begin(ResultCallback callback) override;
    void rollback(ResultCallback callback) override;
    void commit(ResultCallback callback) override;
    void execute(const std::string& sql, ResultCallback callback) override;

    // True on the thread the database work must run on (debug checks).
    bool isOnDatabaseLoop() const;

private:
    struct TransactionStatement;
    bool runTransactionStatement(const TransactionStatement& statement);
    // Whether the open connection takes writes: a write rolled back at once. kOpened when it
    // does; the failure's kind otherwise (logged).
    OpenResult probeWrites();
    // The kind of a failed SQLite call on the connection (`rc` its result code).
    OpenResult openFailure(int rc) const;
    // The shared hold on path_ for a connection about to open; kOpened when the file may be
    // used (a pending removal is carried out first when no one else holds the file).
    OpenResult holdFile();
    // Closes the connection; false (logged) when SQLite refuses. Requires a connection. The
    // hold on the file stays.
    bool closeConnection();
    // Lets the hold on the file go; a removal left pending meanwhile is carried out when no one
    // else holds the file.
    void letGo();
    // Runs `sql` on the closed file through a connection of its own (the file held alone).
    void runAtRest(const std::string& sql);
    // Closes when open and deletes the files at `path` (logged); a held file is left alone or,
    // with `markPending`, to its last holder. True when deleted or left to the last holder.
    bool deleteFiles(const std::string& path, bool markPending, const char* operation);

    sqlite3* connection_ = nullptr;
    // Held from the open to the close of a connection (also one left by a failed open).
    DatabaseFileHold hold_;
    std::string path_;
    std::map<std::string, std::shared_ptr<SQLiteDatabaseImpl>> tables_;
};

}  // namespace velmora
