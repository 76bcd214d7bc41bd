#include "database/cache_file_owner.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <set>

#include "database/sqlite_statement.h"
#include "platform/owner_only_file.h"

namespace velmora {

namespace {

// How long a claim waits for another connection's write: two sessions that make one file at
// once each take the file's write lock for the few statements of their claim.
constexpr int kClaimWaitMilliseconds = 2000;

constexpr char kOwnerTableExists[] =
    "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'owner'";
constexpr char kAnyTable[] = "SELECT count(*) FROM sqlite_master";
constexpr char kOwnerRead[] = "SELECT account, link FROM owner LIMIT 1";
constexpr char kOwnerTable[] = "CREATE TABLE IF NOT EXISTS owner (account INTEGER, link INTEGER)";
constexpr char kOwnerWrite[] = "INSERT INTO owner (account, link) VALUES (?, ?)";
constexpr char kAccountTableExists[] =
    "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'account'";
constexpr char kAccountIds[] = "SELECT DISTINCT id FROM account";
constexpr char kMarkRead[] = "PRAGMA user_version";

// The companions SQLite keeps beside a database while it works on it: the rollback journal,
// the log and the log's index.
constexpr const char* kCacheCompanions[] = {"-journal", "-wal", "-shm"};

// A URI that names `path` exactly whatever it holds ("?", "#", "%" are written as escapes),
// read as the file on disk without any lock: SQLite's immutable read.
std::string immutableUri(const std::string& path) {
    std::error_code ignored;
    const std::string absolute = std::filesystem::absolute(path, ignored).string();
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const char c : absolute) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '?' || c == '#' || c == '%' || byte < 0x21 || byte >= 0x7F) {
            uri += '%';
            uri += kHex[byte >> 4];
            uri += kHex[byte & 0xF];
        } else {
            uri += c;
        }
    }
    return uri + "?mode=ro&immutable=1";
}

// One connection, closed when the object goes.
class OwnerConnection {
public:
    ~OwnerConnection() { sqlite3_close(handle_); }
    int open(const std::string& name, int flags) {
        return sqlite3_open_v2(name.c_str(), &handle_, flags | SQLITE_OPEN_NOFOLLOW, nullptr);
    }
    sqlite3* get() const { return handle_; }
    int exec(const char* sql) const {
        return sqlite3_exec(handle_, sql, nullptr, nullptr, nullptr);
    }

private:
    sqlite3* handle_ = nullptr;
};

// The first column of the first row of `sql` as a number; the SQLite result code otherwise.
int readOwnerNumber(const OwnerConnection& connection, const char* sql, std::int64_t& value) {
    SQLiteStatement statement;
    int rc = statement.prepare(connection.get(), sql);
    if (rc != SQLITE_OK) {
        return rc;
    }
    rc = sqlite3_step(statement.get());
    if (rc == SQLITE_DONE) {
        value = 0;
        return SQLITE_OK;
    }
    if (rc != SQLITE_ROW) {
        return rc;
    }
    value = sqlite3_column_int64(statement.get(), 0);
    return SQLITE_OK;
}

CacheFileLook failedLook(int rc) {
    CacheFileLook look;
    const int primary = rc & 0xFF;
    look.kind = primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT ? CacheFileLook::kDamaged
                                                                      : CacheFileLook::kUnreadable;
    return look;
}

// The owner written at the file's birth, into `look`; false when the file carries none.
int readStamp(const OwnerConnection& connection, CacheFileLook& look, bool& stamped) {
    stamped = false;
    std::int64_t tables = 0;
    int rc = readOwnerNumber(connection, kOwnerTableExists, tables);
    if (rc != SQLITE_OK || tables == 0) {
        return rc;
    }
    SQLiteStatement statement;
    rc = statement.prepare(connection.get(), kOwnerRead);
    if (rc != SQLITE_OK) {
        return rc;
    }
    rc = sqlite3_step(statement.get());
    if (rc == SQLITE_DONE) {
        return SQLITE_OK;
    }
    if (rc != SQLITE_ROW) {
        return rc;
    }
    look.kind = CacheFileLook::kStamped;
    look.owner.accountId = static_cast<std::uint64_t>(sqlite3_column_int64(statement.get(), 0));
    look.owner.linkMark = sqlite3_column_int64(statement.get(), 1);
    look.ownerKnown = true;
    stamped = true;
    return SQLITE_OK;
}

// The owner that the account rows and the header's mark of an unstamped file tell: one account
// alone, or no account and a link's mark. Several accounts, or none and no mark, tell none.
int readUnstampedOwner(const OwnerConnection& connection, CacheFileLook& look) {
    look.kind = CacheFileLook::kUnstamped;
    std::int64_t mark = 0;
    int rc = readOwnerNumber(connection, kMarkRead, mark);
    if (rc != SQLITE_OK) {
        return rc;
    }
    std::int64_t hasAccounts = 0;
    rc = readOwnerNumber(connection, kAccountTableExists, hasAccounts);
    if (rc != SQLITE_OK) {
        return rc;
    }
    std::set<std::int64_t> ids;
    if (hasAccounts != 0) {
        SQLiteStatement statement;
        rc = statement.prepare(connection.get(), kAccountIds);
        if (rc != SQLITE_OK) {
            return rc;
        }
        while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
            ids.insert(sqlite3_column_int64(statement.get(), 0));
        }
        if (rc != SQLITE_DONE) {
            return rc;
        }
    }
    look.owner.linkMark = mark;
    if (ids.size() == 1) {
        look.owner.accountId = static_cast<std::uint64_t>(*ids.begin());
        look.ownerKnown = true;
    } else if (ids.empty() && mark != 0) {
        look.ownerKnown = true;
    }
    return SQLITE_OK;
}

// Writes `owner` into the connection's file when it carries none; with `onlyIntoEmpty`, only
// into a database that holds no table yet. One write transaction: a connection that claims the
// file at the same moment finds the owner written. `look` gets the file's owner afterwards.
int stampInTransaction(const OwnerConnection& connection, const CacheFileOwner& owner,
                       bool onlyIntoEmpty, CacheFileLook& look) {
    int rc = connection.exec("BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) {
        return rc;
    }
    bool stamped = false;
    rc = readStamp(connection, look, stamped);
    std::int64_t tables = 0;
    if (rc == SQLITE_OK && !stamped) {
        rc = readOwnerNumber(connection, kAnyTable, tables);
    }
    if (rc == SQLITE_OK && !stamped && onlyIntoEmpty && tables != 0) {
        // Made by a step that did not claim it: its owner is what its rows tell.
        rc = readUnstampedOwner(connection, look);
        connection.exec("ROLLBACK");
        return rc;
    }
    if (rc == SQLITE_OK && !stamped) {
        rc = connection.exec(kOwnerTable);
        if (rc == SQLITE_OK) {
            SQLiteStatement insert;
            rc = insert.prepare(connection.get(), kOwnerWrite);
            if (rc == SQLITE_OK) {
                sqlite3_bind_int64(insert.get(), 1, static_cast<sqlite3_int64>(owner.accountId));
                sqlite3_bind_int64(insert.get(), 2, owner.linkMark);
                rc = sqlite3_step(insert.get()) == SQLITE_DONE ? SQLITE_OK
                                                               : sqlite3_errcode(connection.get());
            }
        }
        if (rc == SQLITE_OK && owner.linkMark != 0) {
            const std::string mark = "PRAGMA user_version = " + std::to_string(owner.linkMark);
            rc = connection.exec(mark.c_str());
        }
        if (rc == SQLITE_OK) {
            look.kind = CacheFileLook::kStamped;
            look.owner = owner;
            look.ownerKnown = true;
        }
    }
    if (rc != SQLITE_OK) {
        connection.exec("ROLLBACK");
        return rc;
    }
    return connection.exec("COMMIT");
}

bool removeOwnedFileIfPresent(const std::string& file) {
    return std::remove(file.c_str()) == 0 || errno == ENOENT;
}

}  // namespace

CacheFileLook lookAtCacheFile(const std::string& path) {
    CacheFileLook look;
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0) {
        look.kind = errno == ENOENT ? CacheFileLook::kAbsent : CacheFileLook::kUnreadable;
        return look;
    }
    if (!S_ISREG(named.st_mode)) {
        // SQLite would follow a link and wait on a FIFO.
        look.kind = CacheFileLook::kUnreadable;
        return look;
    }
    if (named.st_size == 0) {
        return look;
    }
    OwnerConnection connection;
    int rc = connection.open(immutableUri(path), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    if (rc != SQLITE_OK) {
        return failedLook(rc);
    }
    bool stamped = false;
    rc = readStamp(connection, look, stamped);
    if (rc == SQLITE_OK && !stamped) {
        rc = readUnstampedOwner(connection, look);
    }
    return rc == SQLITE_OK ? look : failedLook(rc);
}

CacheFileLook claimCacheFile(const std::string& path, const CacheFileOwner& owner) {
    createOwnerOnlyFile(path);
    OwnerConnection connection;
    int rc = connection.open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    CacheFileLook look;
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(connection.get(), kClaimWaitMilliseconds);
        rc = stampInTransaction(connection, owner, true, look);
    }
    return rc == SQLITE_OK ? look : failedLook(rc);
}

bool stampCacheFile(const std::string& path, const CacheFileOwner& owner) {
    OwnerConnection connection;
    int rc = connection.open(path, SQLITE_OPEN_READWRITE);
    CacheFileLook look;
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(connection.get(), kClaimWaitMilliseconds);
        rc = stampInTransaction(connection, owner, false, look);
    }
    return rc == SQLITE_OK && look.owner == owner;
}

SQLiteProvenRemoval removeWhenSQLiteProvesFree(const std::string& path) {
    struct stat named {};
    if (::lstat(path.c_str(), &named) == 0) {
        if (!S_ISREG(named.st_mode)) {
            return SQLiteProvenRemoval::kFailed;
        }
        OwnerConnection connection;
        // No wait: a connection that has the file open keeps the lock from being taken, and
        // this one must never wait on what may be another's.
        if (connection.open(path, SQLITE_OPEN_READWRITE) != SQLITE_OK ||
            connection.exec("PRAGMA locking_mode = EXCLUSIVE") != SQLITE_OK) {
            return SQLiteProvenRemoval::kFailed;
        }
        const int rc = connection.exec("BEGIN EXCLUSIVE");
        if ((rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED) {
            return SQLiteProvenRemoval::kHeld;
        }
        if (rc != SQLITE_OK) {
            return SQLiteProvenRemoval::kFailed;
        }
        // The lock stays after the commit (exclusive locking). Leaving the log under it writes
        // its pages back and removes it now, while no other connection can open the file: its
        // close must find no log to remove by name, where a new file may have one by then.
        connection.exec("COMMIT");
        connection.exec("PRAGMA journal_mode = DELETE");
        for (const char* suffix : kCacheCompanions) {
            if (!removeOwnedFileIfPresent(path + suffix)) {
                return SQLiteProvenRemoval::kFailed;
            }
        }
        if (!removeOwnedFileIfPresent(path)) {
            return SQLiteProvenRemoval::kFailed;
        }
        return SQLiteProvenRemoval::kRemoved;
    }
    if (errno != ENOENT) {
        return SQLiteProvenRemoval::kFailed;
    }
    // Companions without their database would be played into a new file of that name.
    for (const char* suffix : kCacheCompanions) {
        if (!removeOwnedFileIfPresent(path + suffix)) {
            return SQLiteProvenRemoval::kFailed;
        }
    }
    return SQLiteProvenRemoval::kRemoved;
}

}  // namespace velmora
