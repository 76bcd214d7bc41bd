#pragma once
#include <cstdint>
#include <string>

namespace velmora {

// Whose cache a file is: an account's (its id), or a link session's (account id 0 and the mark
// of its link, also written into the file's header). A private link session's mark is
// negative: its file never outlives the session, and a start that finds it left removes it.
struct CacheFileOwner {
    std::uint64_t accountId = 0;
    std::int64_t linkMark = 0;  // 0 for an account session

    bool operator==(const CacheFileOwner&) const = default;
};

// What a look at a cache file found. A look never waits, and makes, writes or locks nothing:
// the file is read as it stands on disk (SQLite's immutable read, which also leaves the log
// and its index alone), so a file another connection holds, even in a transaction, is read at
// once. What a log holds that was not yet written back is not seen: the owner is written in
// the step that makes the file, before any log exists.
struct CacheFileLook {
    enum Kind {
        kAbsent,      // nothing at the name, or an empty file that no step has claimed yet
        kStamped,     // the owner written at the file's birth: `owner`
        kUnstamped,   // a database made before files carried their owner: `owner` is the one
                      // its account rows and header tell, `ownerKnown` whether they tell one
        kDamaged,     // not a database, or one whose pages cannot be read
        kUnreadable,  // not a plain file, or one this user cannot read: whose it is is unknown
    } kind = kAbsent;
    CacheFileOwner owner;
    bool ownerKnown = false;
};

// Looks at the database at `path`. Safe on any thread; logs nothing.
CacheFileLook lookAtCacheFile(const std::string& path);

// Makes the database at `path` the cache file of `owner` when no step has claimed it yet: in
// one write transaction, the owner is read, or written with the header's mark when there is
// none, so of two sessions that make the file at once one claims it and the other reads its
// owner. The file is made readable and writable by this user only. Waits at most a moment for
// another connection's write. Answers the look after the claim: kStamped with the file's
// owner, or kDamaged or kUnreadable when it could not be made or read. Logs nothing.
CacheFileLook claimCacheFile(const std::string& path, const CacheFileOwner& owner);

// Writes `owner` into a database made before files carried their owner, when it has none yet.
// False (nothing written) when the write did not go through. Logs nothing.
bool stampCacheFile(const std::string& path, const CacheFileOwner& owner);

// How a removal that SQLite itself proves went (see removeWhenSQLiteProvesFree).
enum class SQLiteProvenRemoval {
    kRemoved,  // the database and its companions are gone (or were not there)
    kHeld,     // another connection has the file open: nothing was removed
    kFailed,   // a file could not be removed, or the database could not be opened
};

// Removes the database at `path` with its journal, log and log index only while SQLite proves
// that no other connection has it open: an exclusive lock on the file, taken without waiting,
// that every connection running it with a log (as every session does) keeps from being taken.
// The thing at its lock name is never touched. For a database whose lock name cannot serve.
SQLiteProvenRemoval removeWhenSQLiteProvesFree(const std::string& path);

}  // namespace velmora
