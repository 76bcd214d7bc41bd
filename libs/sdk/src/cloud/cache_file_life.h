#pragma once
#include <optional>
#include <string>

#include "database/cache_file_owner.h"

namespace velmora {

class DatabaseModule;

// The whole life of a session's cache file, decided in one place: which name a session takes,
// whose a file is, who holds it and who may remove it. A session asks for a file at its start
// (take), hands it back at reset (handBack) and gives it up at logout (giveUp); a start first
// sweeps the data folder (inside take).
//
// "Shared" is the name of the session identifier's first 8 characters, "own" that name with 16
// hex digits of the whole identifier; a private link session's name carries 16 random hex
// digits instead, so no other session ever shares it. The owner (CacheFileOwner) is written
// into a file in the step that makes it; the header's user version carries a link's mark.
//
// | session             | names, in order    | owner, mark   | reset | logout | a start removes it
// |
// |---------------------|--------------------|---------------|-------|--------|--------------------|
// | account             | own, else shared   | account, 0    | kept  | gone   | marked, unheld | |
// link the host opens | own, else shared   | link, +link   | kept  | gone   | marked, unheld     |
// | private link        | private only       | link, -link   | -     | gone   | unheld |
// ("own" comes first only when that file is there.)
//
// The rules every step keeps:
// - Owned from birth. A file is claimed in the transaction that makes it (claimCacheFile): of
//   two sessions that make one file at once, one owns it and the other reads that owner. A
//   session never uses or removes a file whose owner is not its own; it moves on to its other
//   name. A file made before files carried an owner is the session's when its account rows
//   and mark tell so (it is then stamped), or by its own name.
// - Removed only under proof. A file goes only while this connection holds its lock file
//   exclusively, or, where its lock name holds something else (a FIFO, a folder, a link, a file
//   another name shares, another user's), while SQLite grants an exclusive lock without waiting
//   (no connection has it open). Without proof, a removal is marked ("<file>-removal", and a
//   byte in the lock file where the share allows it) and carried out by the last holder when it
//   lets go or by a later start's sweep; beside a refused lock name it is logged with the names
//   the user may remove.
// - Looking touches nothing. Whose a file is, is read as it stands on disk (lookAtCacheFile):
//   no wait, no lock, nothing made or written beside it. A thing at a refused lock name is never
//   opened but a plain file, written, locked or removed.
// - A short hold is not a removal. An exclusive hold without a removal mark is waited out for
//   a bounded moment; a lock file that lost its name meanwhile is opened again by its name.
// - Logout removes every file that holds the session's rows under either of its names, whether
//   or not this start opened it.
// - The sweep of a start looks without a lock first and locks only a file that looks left (a
//   removal mark, or a private session's negative mark); a file any connection of this process
//   holds is never taken, also where flock is kept per process (NFS).
//
// Threads: every call is made on the database loop; calls answer in place.
class CacheFileLife {
public:
    struct Names {
        std::string shared;
        std::string own;
        // The start of every cache file name of the data folder, for the sweep.
        std::string prefix;
    };

    // `database` (not owned) is the session's connection; it must outlive this object.
    explicit CacheFileLife(DatabaseModule& database);
    CacheFileLife(const CacheFileLife&) = delete;
    CacheFileLife& operator=(const CacheFileLife&) = delete;

    // Sweeps the data folder, then opens a file of `owner` (creating and claiming it when
    // missing) through the database: the first name whose file is the session's, or free. A
    // file that is damaged or that this user cannot write, and that is the session's or
    // no one's, is discarded ("[cloud] Discarding the cache file {}: {}") and made afresh when
    // no one holds it. The path opened, or nothing (the session then runs in memory).
    std::optional<std::string> take(const Names& names, const CacheFileOwner& owner);
    // For a file just taken whose account rows cannot be read: closes it, discards it as take
    // discards a damaged file ("[cloud] Discarding the cache file {}: `why`") and makes it
    // afresh. The path opened again, or nothing.
    std::optional<std::string> replace(const char* why);
    // Closes the file; when no other connection holds it then, it returns to a plain journal.
    // The session's files stay for its next start. False when it was not open.
    bool handBack();
    // Closes the file for the rest of the session; its files still go at giveUp.
    void stopUsing();
    // Closes the file and removes every file of the session under either of its names (each
    // with its journal, log, index, removal mark and lock file) under the rules above. False
    // when a file of the session stays.
    bool giveUp();
    // True from take until handBack or giveUp: giveUp has names to look at.
    bool hasSession() const { return hasSession_; }

    // Removes the files of the data folder (`prefix`) that no session will use again and no
    // connection holds; each removal is logged. False when a file could not be removed.
    static bool sweep(const std::string& prefix);

private:
    enum class Claim { kOpened, kNextName, kFailed };
    // With `mayDiscard`, a damaged or unwritable file of the session's, or of no one's, is
    // discarded once and made afresh.
    Claim claim(const std::string& path, bool mayDiscard);
    // True when `look` (of `path`) tells a file of the session.
    bool isSessions(const std::string& path, const CacheFileLook& look) const;
    bool removeIfSessions(const std::string& path);

    DatabaseModule& database_;
    Names names_;
    CacheFileOwner owner_;
    bool hasSession_ = false;
    // The name this start opened, once it has.
    std::string taken_;
};

}  // namespace velmora
