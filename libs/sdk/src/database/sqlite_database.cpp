#include "database/sqlite_database.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <filesystem>

#include "database/sqlite_database_impl.h"
#include "database/sqlite_statement.h"
#include "loop/loop.h"
#include "platform/owner_only_file.h"
#include "velmora/log_site.h"

namespace velmora {

namespace {

const char* const kColumnTypeTexts[] = {" INTEGER", " TEXT", " BLOB"};

std::string createTableStatement(const DatabaseRecord& record) {
    std::string sql = std::string("CREATE TABLE IF NOT EXISTS ") + record.getTableName() + " (";
    const std::int32_t count = record.getColumnCount();
    for (std::int32_t column = 0; column < count; ++column) {
        if (column > 0) {
            sql += ", ";
        }
        sql += record.getColumnNames()[column];
        const std::int32_t type = record.getColumnTypes()[column];
        if (type >= DatabaseRecord::kInteger && type <= DatabaseRecord::kBlob) {
            sql += kColumnTypeTexts[type];
        }
        if (column == record.getKeyColumn()) {
            sql += " PRIMARY KEY";
        }
    }
    return sql + ")";
}

// Refusals of the file system that a working SQLite meets in a file it cannot write: the
// file, or the folder where its journal goes, is not ours to write.
bool isPermissionError(int systemError) {
    return systemError == EACCES || systemError == EPERM || systemError == EROFS;
}

// A write that takes the database's write lock and changes its schema page, then is rolled
// back: it needs the file and its journal (or log) writable, and leaves no trace.
constexpr char kWriteProbeBegin[] = "BEGIN IMMEDIATE";
constexpr char kWriteProbe[] = "CREATE TABLE write_probe (x)";
constexpr char kWriteProbeEnd[] = "ROLLBACK";
// How long a statement waits for a lock another connection holds (a second client of the same
// folder, a backup tool, the sqlite3 shell) before it fails. Without a wait, a write that met
// such a lock for a moment failed at once, and a failed write costs a batch, a full reload, or
// the file for the rest of the session.
constexpr int kLockWaitMilliseconds = 5000;

}  // namespace

// The text and log lines of BEGIN, COMMIT and ROLLBACK.
struct SQLiteDatabase::TransactionStatement {
    const char* sql;
    const char* start;
    const char* prepareError;
    const char* executeError;
    const char* done;
};

SQLiteDatabase::SQLiteDatabase(TaskManager* taskManager, TaskManager* resultTaskManager)
    : DatabaseModule(taskManager, resultTaskManager) {}

SQLiteDatabase::~SQLiteDatabase() {
    close({});
}

bool SQLiteDatabase::isOnDatabaseLoop() const {
    const auto* loop = dynamic_cast<const Loop*>(getTaskManager());
    return loop == nullptr || loop->isCurrentThread();
}

void SQLiteDatabase::open(const std::string& path,
                          const std::vector<const DatabaseRecord*>& prototypes,
                          OpenCallback callback) {
    notifyOpen(openNow(path, prototypes), std::move(callback));
}

DatabaseModule::OpenResult SQLiteDatabase::openNow(
    const std::string& path, const std::vector<const DatabaseRecord*>& prototypes) {
    assert(isOnDatabaseLoop());
    if (connection_ != nullptr) {
        // A second connection would leak the first and leave its tables behind.
        close({});
    }
    path_ = path;
    logAt("velmora::SQLiteDatabase::openNow", spdlog::level::debug, "[db][{}] Opening database",
          path_);
    const OpenResult held = holdFile();
    if (held != OpenResult::kOpened) {
        return held;
    }
    createOwnerOnlyFile(path_);
    const int opened = sqlite3_open(path_.c_str(), &connection_);
    if (opened != SQLITE_OK) {
        // The connection SQLite hands back stays until close() or the destructor.
        logAt("velmora::SQLiteDatabase::openNow", spdlog::level::err,
              "[db][{}] Error opening database: {} ({})", path_, sqlite3_errstr(opened), opened);
        // Only a file that is there can be damaged or closed to this user.
        std::error_code ignored;
        const bool present = std::filesystem::is_regular_file(path_, ignored);
        // Nothing of the file is in use; the connection is released by close().
        letGo();
        return present ? openFailure(opened) : OpenResult::kFailed;
    }
    sqlite3_busy_timeout(connection_, kLockWaitMilliseconds);
    for (const DatabaseRecord* prototype : prototypes) {
        const std::string sql = createTableStatement(*prototype);
        logAt("velmora::SQLiteDatabase::openNow", spdlog::level::debug,
              "[db][{}] Create table statement: {}", path_, sql);
        const int created = sqlite3_exec(connection_, sql.c_str(), nullptr, nullptr, nullptr);
        if (created != SQLITE_OK) {
            logAt("velmora::SQLiteDatabase::openNow", spdlog::level::err,
                  "[db][{}][{}] Error creating table: {} ({})", path_, prototype->getTableName(),
                  sqlite3_errstr(created), created);
            const OpenResult failure = openFailure(created);
            close({});
            return failure;
        }
        logAt("velmora::SQLiteDatabase::openNow", spdlog::level::debug, "[db][{}][{}] Table created",
              path_, prototype->getTableName());
        tables_[prototype->getTableName()] = std::make_shared<SQLiteDatabaseImpl>(
            getResultTaskManager(), connection_, *prototype, path_, this);
    }
    // SQLite falls back to reading alone, without a word, when the file cannot be opened for
    // writing; a folder that takes no journal shows only at the first write. Either way every
    // write would fail later, one batch after the other.
    const OpenResult writable = probeWrites();
    if (writable != OpenResult::kOpened) {
        close({});
        return writable;
    }
    logAt("velmora::SQLiteDatabase::openNow", spdlog::level::debug, "[db][{}] Database ready", path_);
    return OpenResult::kOpened;
}

DatabaseModule::OpenResult SQLiteDatabase::probeWrites() {
    if (sqlite3_db_readonly(connection_, "main") == 1) {
        logAt("velmora::SQLiteDatabase::probeWrites", spdlog::level::err,
              "[db][{}] Error opening database: the file can only be read", path_);
        return OpenResult::kNotWritable;
    }
    int rc = sqlite3_exec(connection_, kWriteProbeBegin, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_exec(connection_, kWriteProbe, nullptr, nullptr, nullptr);
    }
    const OpenResult result = rc == SQLITE_OK ? OpenResult::kOpened : openFailure(rc);
    if (rc != SQLITE_OK) {
        logAt("velmora::SQLiteDatabase::probeWrites", spdlog::level::err,
              "[db][{}] Error opening database for writing: {} ({})", path_,
              sqlite3_errmsg(connection_), rc);
    }
    if (sqlite3_get_autocommit(connection_) == 0) {
        sqlite3_exec(connection_, kWriteProbeEnd, nullptr, nullptr, nullptr);
    }
    return result;
}

DatabaseModule::OpenResult SQLiteDatabase::openFailure(int rc) const {
    switch (rc & 0xFF) {
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
            return OpenResult::kDamaged;
        case SQLITE_READONLY:
        case SQLITE_PERM:
            return OpenResult::kNotWritable;
        case SQLITE_CANTOPEN:
            return connection_ != nullptr && isPermissionError(sqlite3_system_errno(connection_))
                       ? OpenResult::kNotWritable
                       : OpenResult::kFailed;
        default:
            return OpenResult::kFailed;
    }
}

DatabaseModule::OpenResult SQLiteDatabase::holdFile() {
    bool removedLeft = false;
    const DatabaseFileHold::Result held = hold_.takeForUse(path_, removedLeft);
    if (removedLeft && held == DatabaseFileHold::Result::kTaken) {
        logAt("velmora::SQLiteDatabase::holdFile", spdlog::level::info,
              "[db][{}] Removed a database left for removal", path_);
    }
    switch (held) {
        case DatabaseFileHold::Result::kTaken:
            return OpenResult::kOpened;
        case DatabaseFileHold::Result::kUnavailable:
            // Where no lock file can be made, no other connection holds one either; SQLite
            // tells whether the file itself can be used.
            logAt("velmora::SQLiteDatabase::holdFile", spdlog::level::debug,
                  "[db][{}] No hold on the database file", path_);
            return OpenResult::kOpened;
        case DatabaseFileHold::Result::kRefused:
            logRefusedLockFile(path_);
            return OpenResult::kRefused;
        case DatabaseFileHold::Result::kHeldElsewhere:
            break;
    }
    hold_.release();
    logAt("velmora::SQLiteDatabase::holdFile", spdlog::level::err,
          "[db][{}] Error opening database: another connection holds it for its removal", path_);
    return OpenResult::kHeld;
}

void SQLiteDatabase::letGo() {
    hold_.release();
    if (!path_.empty()) {
        deletePendingDatabaseFiles(path_);
    }
}

void SQLiteDatabase::runAtRest(const std::string& sql) {
    sqlite3* alone = nullptr;
    int rc = sqlite3_open_v2(path_.c_str(), &alone, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(alone, kLockWaitMilliseconds);
        rc = sqlite3_exec(alone, sql.c_str(), nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        logAt("velmora::SQLiteDatabase::runAtRest", spdlog::level::err,
              "[db][{}] Error executing {}: {} ({})", path_, sql,
              alone != nullptr ? sqlite3_errmsg(alone) : sqlite3_errstr(rc), rc);
    }
    sqlite3_close(alone);
}

bool SQLiteDatabase::closeConnection() {
    for (auto& [name, table] : tables_) {
        table->detach();
    }
    tables_.clear();
    // Closing ends an open transaction: SQLite rolls it back.
    endTransaction();
    const int closed = sqlite3_close(connection_);
    connection_ = nullptr;
    if (closed != SQLITE_OK) {
        logAt("velmora::SQLiteDatabase::closeConnection", spdlog::level::err,
              "[db][{}] Error closing database: {} ({})", path_, sqlite3_errstr(closed), closed);
        return false;
    }
    logAt("velmora::SQLiteDatabase::closeConnection", spdlog::level::debug,
          "[db][{}] Database closed", path_);
    return true;
}

void SQLiteDatabase::close(ResultCallback callback) {
    notifyResult(closeNow(""), std::move(callback));
}

void SQLiteDatabase::closeAtRest(const std::string& restingSql, ResultCallback callback) {
    notifyResult(closeNow(restingSql), std::move(callback));
}

bool SQLiteDatabase::closeNow(const std::string& restingSql) {
    assert(isOnDatabaseLoop());
    if (connection_ == nullptr) {
        letGo();
        return false;
    }
    logAt("velmora::SQLiteDatabase::closeNow", spdlog::level::debug, "[db][{}] Closing database",
          path_);
    // Closed first, so that a failed conversion of the hold (which drops it) never leaves an
    // open connection unguarded.
    const bool closed = closeConnection();
    if (closed && !restingSql.empty() && hold_.takeAlone()) {
        runAtRest(restingSql);
    }
    letGo();
    return closed;
}

void SQLiteDatabase::remove(ResultCallback callback) {
    assert(isOnDatabaseLoop());
    if (connection_ == nullptr) {
        notifyResult(false, std::move(callback));
        return;
    }
    logAt("velmora::SQLiteDatabase::remove", spdlog::level::debug, "[db][{}] Removing database",
          path_);
    notifyResult(deleteFiles(path_, true, "removing"), std::move(callback));
}

void SQLiteDatabase::discard(const std::string& path, ResultCallback callback) {
    assert(isOnDatabaseLoop());
    logAt("velmora::SQLiteDatabase::discard", spdlog::level::debug, "[db][{}] Discarding database",
          path);
    notifyResult(deleteFiles(path, false, "discarding"), std::move(callback));
}

bool SQLiteDatabase::deleteFiles(const std::string& path, bool markPending,
                                 const char* operation) {
    if (connection_ != nullptr) {
        close({});
    }
    const DatabaseFileDeletion deletion = deleteDatabaseFilesWhenFree(path, markPending);
    switch (deletion.outcome) {
        case DatabaseFileDeletion::kDeleted:
            logAt("velmora::SQLiteDatabase::deleteFiles", spdlog::level::debug,
                  fmt::runtime(markPending ? "[db][{}] Database removed" : "[db][{}] Database discarded"), path);
            return true;
        case DatabaseFileDeletion::kHeldElsewhere:
            if (markPending) {
                logAt("velmora::SQLiteDatabase::deleteFiles", spdlog::level::info,
                      "[db][{}] Database held by another connection: removed when it lets go",
                      path);
                return true;
            }
            logAt("velmora::SQLiteDatabase::deleteFiles", spdlog::level::warn,
                  "[db][{}] Database held by another connection: not {} it", path, operation);
            return false;
        case DatabaseFileDeletion::kRefused:
            logRefusedLockFile(path);
            if (markPending) {
                logAt("velmora::SQLiteDatabase::deleteFiles", spdlog::level::err,
                      "[db][{}] Error removing database", path);
            }
            return false;
        case DatabaseFileDeletion::kFailed:
            break;
    }
    if (markPending) {
        logAt("velmora::SQLiteDatabase::deleteFiles", spdlog::level::err,
              "[db][{}] Error removing database", path);
    }
    logAt("velmora::SQLiteDatabase::deleteFiles",
          markPending ? spdlog::level::debug : spdlog::level::err, "[db][{}] Error {} {}: {}", path,
          operation, deletion.failedFile, deletion.error.message());
    return false;
}

void SQLiteDatabase::table(const DatabaseRecord& prototype, TableCallback callback) {
    assert(isOnDatabaseLoop());
    const char* name = prototype.getTableName();
    logAt("velmora::SQLiteDatabase::table", spdlog::level::debug, "[db][{}][{}] Opening table",
          path_, name);
    auto found = tables_.find(name);
    if (found == tables_.end()) {
        logAt("velmora::SQLiteDatabase::table", spdlog::level::err,
              "[db][{}][{}] Table doesn't exist", path_, name);
        notifyTable(nullptr, std::move(callback));
        return;
    }
    logAt("velmora::SQLiteDatabase::table", spdlog::level::debug, "[db][{}][{}] Table ready",
          path_, name);
    notifyTable(found->second, std::move(callback));
}

bool SQLiteDatabase::runTransactionStatement(const TransactionStatement& statement) {
    assert(isOnDatabaseLoop());
    logAt("velmora::SQLiteDatabase::runTransactionStatement", spdlog::level::debug,
          fmt::runtime(statement.start), path_);
    SQLiteStatement prepared;
    const int rc = prepared.prepare(connection_, statement.sql);
    if (rc != SQLITE_OK) {
        logAt("velmora::SQLiteDatabase::runTransactionStatement", spdlog::level::err,
              fmt::runtime(statement.prepareError), path_, sqlite3_errstr(rc), rc);
        return false;
    }
    const int stepped = sqlite3_step(prepared.get());
    if (stepped != SQLITE_DONE) {
        logAt("velmora::SQLiteDatabase::runTransactionStatement", spdlog::level::err,
              fmt::runtime(statement.executeError), path_, sqlite3_errstr(stepped), stepped);
        return false;
    }
    logAt("velmora::SQLiteDatabase::runTransactionStatement", spdlog::level::debug,
          fmt::runtime(statement.done), path_);
    return true;
}

void SQLiteDatabase::begin(ResultCallback callback) {
    // The write lock is taken at the start, waiting as long as any lock: a transaction that
    // began by reading and then wrote failed at once, without a wait, whenever another
    // connection (the same session in another process) had written or was changing the log
    // meanwhile, and a failed write costs the batch and the cached account.
    static constexpr TransactionStatement kBegin{
        "BEGIN IMMEDIATE", "[db][{}] Starting BEGIN", "[db][{}] Error preparing BEGIN statement: {} ({})",
        "[db][{}] Error executing BEGIN statement: {} ({})", "[db][{}] BEGIN completed OK"};
    notifyResult(runTransactionStatement(kBegin), std::move(callback));
}

void SQLiteDatabase::commit(ResultCallback callback) {
    static constexpr TransactionStatement kCommit{
        "COMMIT", "[db][{}] Starting COMMIT", "[db][{}] Error preparing COMMIT statement: {} ({})",
        "[db][{}] Error executing COMMIT statement: {} ({})", "[db][{}] COMMIT completed OK"};
    const bool ok = runTransactionStatement(kCommit);
    if (!ok && connection_ != nullptr && sqlite3_get_autocommit(connection_) == 0) {
        // SQLite is still inside the transaction: end it, or every later BEGIN fails.
        rollback({});
    }
    notifyResult(ok, std::move(callback));
}

void SQLiteDatabase::execute(const std::string& sql, ResultCallback callback) {
    assert(isOnDatabaseLoop());
    if (connection_ == nullptr) {
        logAt("velmora::SQLiteDatabase::execute", spdlog::level::err,
              "[db][{}] Error executing {}: the database is not open", path_, sql);
        notifyResult(false, std::move(callback));
        return;
    }
    const int rc = sqlite3_exec(connection_, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        logAt("velmora::SQLiteDatabase::execute", spdlog::level::err,
              "[db][{}] Error executing {}: {} ({})", path_, sql, sqlite3_errmsg(connection_), rc);
        notifyResult(false, std::move(callback));
        return;
    }
    logAt("velmora::SQLiteDatabase::execute", spdlog::level::debug, "[db][{}] Executed {}",
          path_, sql);
    notifyResult(true, std::move(callback));
}

void SQLiteDatabase::rollback(ResultCallback callback) {
    static constexpr TransactionStatement kRollback{
        "ROLLBACK", "[db][{}] Starting ROLLBACK",
        "[db][{}] Error preparing ROLLBACK statement: {} ({})",
        "[db][{}] Error executing ROLLBACK statement: {} ({})", "[db][{}] ROLLBACK completed OK"};
    const bool ok = runTransactionStatement(kRollback);
    endTransaction();
    notifyResult(ok, std::move(callback));
}

}  // namespace velmora
