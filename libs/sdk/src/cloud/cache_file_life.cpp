#include "cloud/cache_file_life.h"

#include <cassert>
#include <filesystem>
#include <vector>

#include "database/database_file_hold.h"
#include "database/database_module.h"
#include "database/filesystem_data.h"
#include "database/mutable_account_info_data.h"
#include "database/mutable_node_data.h"
#include "database/mutable_user_info_data.h"
#include "velmora/log_site.h"

namespace velmora {

namespace {

// A file at rest holds no log: a copy of it is whole, and one left read-only opens where no
// log can be made.
constexpr char kRestingJournal[] = "PRAGMA journal_mode = DELETE";

// Why a file whose owner is known is not the session's.
const char* foreignOwner(const CacheFileOwner& found, const CacheFileOwner& session) {
    if (found.accountId != session.accountId) {
        return "it holds another account";
    }
    if (session.linkMark == 0) {
        return "it holds a link";
    }
    return "it holds another link";
}

}  // namespace

CacheFileLife::CacheFileLife(DatabaseModule& database) : database_(database) {}

bool CacheFileLife::sweep(const std::string& prefix) {
    bool allGone = true;
    for (const LeftDatabase& left : deleteLeftDatabases(prefix)) {
        if (left.deletion.outcome != DatabaseFileDeletion::kDeleted) {
            allGone = false;
            logAt("velmora::CacheFileLife::sweep", spdlog::level::err,
                  "[db][{}] Error removing {}: {}", left.path, left.deletion.failedFile,
                  left.deletion.error.message());
            continue;
        }
        logAt("velmora::CacheFileLife::sweep", spdlog::level::info,
              fmt::runtime(left.reason == LeftDatabase::kLeftForRemoval
                               ? "[db][{}] Removed a database left for removal"
                               : "[db][{}] Removed a database a link session left"),
              left.path);
    }
    return allGone;
}

std::optional<std::string> CacheFileLife::take(const Names& names, const CacheFileOwner& owner) {
    names_ = names;
    owner_ = owner;
    hasSession_ = true;
    taken_.clear();
    // A session killed while it held its file, or whose logout found the file held by a process
    // that was then killed, leaves names on disk that no one else would ever remove. This
    // session's own file may be such a leftover: the session then starts afresh.
    sweep(names.prefix);
    std::vector<std::string> order;
    std::error_code ignored;
    if (names.own == names.shared) {
        order = {names.own};
    } else if (std::filesystem::exists(names.own, ignored)) {
        // A session that ever took its own name keeps it: the shared name may have gone free
        // since, but the session's rows are in its own file.
        order = {names.own, names.shared};
    } else {
        order = {names.shared, names.own};
    }
    for (const std::string& path : order) {
        switch (claim(path, true)) {
            case Claim::kOpened:
                taken_ = path;
                return path;
            case Claim::kFailed:
                return std::nullopt;
            case Claim::kNextName:
                break;
        }
    }
    return std::nullopt;
}

bool CacheFileLife::isSessions(const std::string& path, const CacheFileLook& look) const {
    switch (look.kind) {
        case CacheFileLook::kStamped:
            return look.owner == owner_;
        case CacheFileLook::kUnstamped:
            // The own name is the session's alone: a file there whose rows tell no owner (made
            // by an earlier version of the session before its first commit) is its.
            return look.ownerKnown ? look.owner == owner_ : path == names_.own;
        case CacheFileLook::kDamaged:
            return path == names_.own || path == taken_;
        case CacheFileLook::kAbsent:
        case CacheFileLook::kUnreadable:
            return false;
    }
    return false;
}

CacheFileLife::Claim CacheFileLife::claim(const std::string& path, bool mayDiscard) {
    // Held from the first look until the database holds the file itself: no sweep or removal
    // of another takes it in between.
    DatabaseFileHold hold;
    const auto discard = [&](const char* why) {
        logAt("velmora::CacheFileLife::claim", spdlog::level::warn,
              "[cloud] Discarding the cache file {}: {}", path, why);
        hold.release();
        if (deleteDatabaseFilesWhenFree(path, false).outcome != DatabaseFileDeletion::kDeleted) {
            // Another connection holds it: not ours to delete now.
            logAt("velmora::CacheFileLife::claim", spdlog::level::err,
                  "[cloud] The cache file {} cannot be replaced", path);
            return false;
        }
        mayDiscard = false;
        return true;
    };
    logAt("velmora::CacheFileLife::claim", spdlog::level::debug, "[cloud] Taking the cache file {}",
          path);
    for (;;) {
        bool removedLeft = false;
        const DatabaseFileHold::Result held = hold.takeForUse(path, removedLeft);
        if (removedLeft && held == DatabaseFileHold::Result::kTaken) {
            logAt("velmora::CacheFileLife::claim", spdlog::level::info,
                  "[db][{}] Removed a database left for removal", path);
        }
        switch (held) {
            case DatabaseFileHold::Result::kRefused:
                // The name cannot serve while its lock name holds something else; the session
                // keeps its cache under its other name.
                logRefusedLockFile(path);
                return Claim::kNextName;
            case DatabaseFileHold::Result::kHeldElsewhere:
                logAt("velmora::CacheFileLife::claim", spdlog::level::err,
                      "[db][{}] Error opening database: another connection holds it for its "
                      "removal",
                      path);
                return Claim::kNextName;
            case DatabaseFileHold::Result::kUnavailable:
                // Where no lock file can be made, no other connection holds one either.
                logAt("velmora::CacheFileLife::claim", spdlog::level::debug,
                      "[db][{}] No hold on the database file", path);
                break;
            case DatabaseFileHold::Result::kTaken:
                break;
        }
        CacheFileLook look = lookAtCacheFile(path);
        const bool born = look.kind == CacheFileLook::kAbsent;
        if (born) {
            look = claimCacheFile(path, owner_);
        }
        if (look.kind == CacheFileLook::kUnreadable) {
            if (born) {
                // No file can be made here: the session runs in memory.
                return Claim::kFailed;
            }
            // Whose it is cannot be told (say another user's, left by a run as root): it may
            // be another account's cache, so it is neither used nor removed.
            logAt("velmora::CacheFileLife::claim", spdlog::level::warn,
                  "[cloud] The cache file {} cannot be read: it is left as it is", path);
            return Claim::kNextName;
        }
        // A look reads the file without a lock: pages that another connection writes back at
        // that moment may read as damage. Only the open below, under SQLite's locks, may call
        // the file damaged and so discard it.
        const bool damagedLook = look.kind == CacheFileLook::kDamaged;
        if (!damagedLook && !isSessions(path, look)) {
            logAt(
                "velmora::CacheFileLife::claim", spdlog::level::info,
                "[cloud] The cache file {} is not this session's: {}", path,
                look.ownerKnown ? foreignOwner(look.owner, owner_) : "whose it is cannot be told");
            return Claim::kNextName;
        }
        if (look.kind == CacheFileLook::kUnstamped) {
            // Stamped now, so that no other session takes it for free; one that takes no writes
            // is discarded below.
            stampCacheFile(path, owner_);
        }
        FilesystemData filesystem;
        MutableNodeData node;
        MutableUserInfoData user;
        MutableAccountInfoData account;
        using OpenResult = DatabaseModule::OpenResult;
        const OpenResult opened = database_.openNow(path, {&filesystem, &node, &user, &account});
        switch (opened) {
            case OpenResult::kOpened:
                if (damagedLook && !isSessions(path, look)) {
                    // Whole under SQLite's locks, yet its owner could not be read: it is not
                    // taken as the session's.
                    database_.closeNow("");
                    logAt("velmora::CacheFileLife::claim", spdlog::level::info,
                          "[cloud] The cache file {} is not this session's: {}", path,
                          "whose it is cannot be told");
                    return Claim::kNextName;
                }
                return Claim::kOpened;
            case OpenResult::kDamaged:
                if (mayDiscard && discard("it is damaged")) {
                    continue;
                }
                return Claim::kFailed;
            case OpenResult::kNotWritable:
                if (mayDiscard && discard("it cannot be written")) {
                    continue;
                }
                return Claim::kFailed;
            case OpenResult::kHeld:
            case OpenResult::kRefused:
                return Claim::kNextName;
            case OpenResult::kFailed:
                return Claim::kFailed;
        }
        return Claim::kFailed;
    }
}

std::optional<std::string> CacheFileLife::replace(const char* why) {
    const std::string path = taken_;
    database_.closeNow("");
    taken_.clear();
    if (path.empty()) {
        return std::nullopt;
    }
    logAt("velmora::CacheFileLife::replace", spdlog::level::warn,
          "[cloud] Discarding the cache file {}: {}", path, why);
    if (deleteDatabaseFilesWhenFree(path, false).outcome != DatabaseFileDeletion::kDeleted) {
        logAt("velmora::CacheFileLife::replace", spdlog::level::err,
              "[cloud] The cache file {} cannot be replaced", path);
        return std::nullopt;
    }
    if (claim(path, false) != Claim::kOpened) {
        return std::nullopt;
    }
    taken_ = path;
    return path;
}

bool CacheFileLife::handBack() {
    hasSession_ = false;
    taken_.clear();
    return database_.closeNow(kRestingJournal);
}

void CacheFileLife::stopUsing() {
    database_.closeNow("");
}

bool CacheFileLife::giveUp() {
    database_.closeNow("");
    if (!hasSession_) {
        return true;
    }
    bool allGone = removeIfSessions(names_.shared);
    if (names_.own != names_.shared) {
        allGone = removeIfSessions(names_.own) && allGone;
    }
    hasSession_ = false;
    taken_.clear();
    return allGone;
}

bool CacheFileLife::removeIfSessions(const std::string& path) {
    const CacheFileLook look = lookAtCacheFile(path);
    if (look.kind == CacheFileLook::kUnreadable && path == names_.own) {
        logAt("velmora::CacheFileLife::removeIfSessions", spdlog::level::warn,
              "[cloud] The cache file {} cannot be read: it is left as it is", path);
    }
    if (!isSessions(path, look)) {
        return true;
    }
    if (!isLockNameRefused(path)) {
        const DatabaseFileDeletion deletion = deleteDatabaseFilesWhenFree(path, true);
        switch (deletion.outcome) {
            case DatabaseFileDeletion::kDeleted:
                logAt("velmora::CacheFileLife::removeIfSessions", spdlog::level::debug,
                      "[db][{}] Database removed", path);
                return true;
            case DatabaseFileDeletion::kHeldElsewhere:
                logAt("velmora::CacheFileLife::removeIfSessions", spdlog::level::info,
                      "[db][{}] Database held by another connection: removed when it lets go",
                      path);
                return true;
            case DatabaseFileDeletion::kFailed:
                logAt("velmora::CacheFileLife::removeIfSessions", spdlog::level::err,
                      "[db][{}] Error removing database", path);
                logAt("velmora::CacheFileLife::removeIfSessions", spdlog::level::debug,
                      "[db][{}] Error removing {}: {}", path, deletion.failedFile,
                      deletion.error.message());
                return false;
            case DatabaseFileDeletion::kRefused:
                // Something took the lock name meanwhile: the proof below serves instead.
                break;
        }
    }
    logRefusedLockFile(path);
    switch (removeWhenSQLiteProvesFree(path)) {
        case SQLiteProvenRemoval::kRemoved:
            logAt("velmora::CacheFileLife::removeIfSessions", spdlog::level::debug,
                  "[db][{}] Database removed", path);
            return true;
        case SQLiteProvenRemoval::kHeld:
            // No lock file can mark it, and no one may be told to remove it while it is open:
            // the user may, once no client has it open.
            logAt("velmora::CacheFileLife::removeIfSessions", spdlog::level::warn,
                  "[cloud] The cache file {} holds this session's rows and another connection "
                  "has it open: it is left as it is; remove {}, {}-wal, {}-shm and {}-journal "
                  "once no client uses it",
                  path, path, path, path, path);
            return false;
        case SQLiteProvenRemoval::kFailed:
            break;
    }
    logAt("velmora::CacheFileLife::removeIfSessions", spdlog::level::err,
          "[db][{}] Error removing database", path);
    return false;
}

}  // namespace velmora
