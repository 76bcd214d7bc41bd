#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "loop/lifetime_guard.h"

namespace velmora {

class FilesystemData;
class MutableAccountInfoData;
class MutableNodeData;
class DatabaseModule;

// The cache file of one session as the node cache uses it: its four tables (file systems,
// nodes, users, account) and the transaction around a batch. Rows read come back as new
// objects that belong to the caller.
//
// Threads: every call is made on the SDK loop; the work runs on the database loop and every
// callback is posted back to the SDK loop, exactly once and never inline, in the order the
// calls were made. While no file is open (before open, after a failed open, close or remove)
// every operation is refused: it logs "[cloud] Cache database is not open" and answers false
// or null. A callback whose answer arrives after the store is gone is dropped, never run: the
// store lives as long as the cache that owns it, and work still queued on the database loop
// when the cache goes must not reach it.
//
// The life of a session's cache file, every rule in one table. "Shared" is the name of the
// session identifier's first 8 characters, "own" that name with 16 hex digits of the whole
// identifier, "private" the same with another hash; the mark is the header's user version.
//
// | session             | names, in order    | mark   | reset | logout  | a start removes it  |
// |---------------------|--------------------|--------|-------|---------|---------------------|
// | account             | own, else shared   | 0      | kept  | gone(1) | marked, unheld (2)  |
// | link the host opens | own, else shared   | +link  | kept  | gone(1) | marked, unheld (2)  |
// | private link        | private only       | -link  | -     | gone(1) | unheld (2)          |
// ("own" comes first only when that file is there.)
//
// Moving on to the other name: the file holds another account or link (its owner keeps it), is
// held for its removal by another connection, or its lock name holds something else (3).
// (1) Every file the session used or could not tell the owner of, with its journal, log,
//     index, removal mark and lock file; one another connection holds is marked for removal
//     ("<file>-removal", and a byte in its lock file where the share allows it) and removed by
//     its last holder when it lets go, or by a start once no one holds it.
// (2) Looked at without a lock; only a file that looks left is locked, exclusively and without
//     waiting, and looked at again: a kept file is never locked. A file that any connection of
//     this process holds is never taken, also where flock is kept per process (NFS).
// (3) A lock name that is not a plain file of this user with one name (a FIFO, a folder, a
//     link, a file another name shares, another user's, one this user cannot write): it is
//     never opened but a plain file, written, locked or removed, and its database is not used.
//     At logout that database goes too when it holds only the session's rows; one this user
//     cannot read is left as it is (whose it is cannot be told).
class CloudStore {
public:
    using Bytes = std::vector<std::uint8_t>;
    using BoolDone = std::function<void(bool)>;
    using NodePtr = std::shared_ptr<MutableNodeData>;
    using NodeList = std::vector<NodePtr>;
    using FilesystemList = std::vector<std::shared_ptr<FilesystemData>>;
    // Rows that a search found; null after a failed read.
    using NodeListDone = std::function<void(std::shared_ptr<NodeList>)>;

    // Not owned; must outlive the store.
    explicit CloudStore(DatabaseModule* database);
    CloudStore(const CloudStore&) = delete;
    CloudStore& operator=(const CloudStore&) = delete;
    ~CloudStore();

    // (opened, the account's row or null when the file has none).
    using OpenDone = std::function<void(bool, std::shared_ptr<MutableAccountInfoData>)>;

    // Whose cache a file is: an account's (its id), or a link session's (account id 0 and the
    // mark of its link, written into the file's header as it is taken). A private link
    // session's mark is negative: its file never outlives the session, and a start that finds
    // it left (the session was killed) removes it.
    struct Owner {
        std::uint64_t accountId = 0;
        std::int64_t linkMark = 0;  // 0 for an account session
    };
    // The names a session may use: the name that its session shares with every session whose
    // identifier starts alike, and the longer name of its own.
    struct FileNames {
        std::string shared;
        std::string own;
        // The start of every cache file name of the data folder.
        std::string prefix;
    };

    // First removes the cache files of the data folder that no session will use again and no
    // connection holds: those whose removal was left to their last holder, and those of private
    // link sessions (their file never outlives the session; one killed leaves it behind). Then
    // opens (creating when missing) a cache file of `owner` and its tables: the session's own
    // name when that file exists, else the shared name, and the other name where the file holds
    // another account or another link, is held for its removal by another connection, or its
    // lock name holds something else (a file beside such a name that holds the session's rows
    // is removed with the session; one this user cannot read is left alone). When both names
    // are the same, that one name alone. A file that is damaged, that this user cannot write or
    // whose account rows cannot be read is discarded ("[cloud] Discarding the cache file {}:
    // {}") and made afresh, empty, unless
    // another connection holds it; a file of another owner is left as it is (under the own name,
    // where no other owner belongs, it is discarded). False, with nothing open, when the file
    // cannot be opened or replaced. While open, the file keeps a write-ahead log synced at
    // checkpoints only, and indexes on the nodes' parent and on their full and sparse hashes
    // (made when missing).
    void open(FileNames names, Owner owner, OpenDone done);
    bool isOpen() const;
    // True while files of the session opened last may be on disk (for remove).
    bool hasSessionFiles() const { return !sessionFiles_.empty(); }

    // The account row: (row or null, true) when read, (null, false) when the read failed.
    void readAccount(std::uint64_t id,
                     std::function<void(std::shared_ptr<MutableAccountInfoData>, bool)> done);
    void writeAccount(std::shared_ptr<MutableAccountInfoData> account, BoolDone done);
    void deleteAccount(std::uint64_t id, BoolDone done);

    // Every file system row; null after a failed read.
    void readFilesystems(std::function<void(std::shared_ptr<FilesystemList>)> done);
    void writeFilesystem(std::shared_ptr<FilesystemData> filesystem, BoolDone done);
    void deleteFilesystem(std::uint64_t id, BoolDone done);

    // (row or null, true) when read, (null, false) when the read failed.
    void readNode(std::uint64_t id, std::function<void(NodePtr, bool)> done);
    // Rows in the table's order.
    void readChildren(std::uint64_t parent, NodeListDone done);
    void readByFullHash(const Bytes& hash, NodeListDone done);
    void readBySparseHash(const Bytes& hash, NodeListDone done);
    void writeNode(NodePtr node, BoolDone done);
    // Deleting a missing row succeeds.
    void deleteNode(std::uint64_t id, BoolDone done);

    // The transaction around a batch. A batch in which a write failed is rolled back by its
    // commit, which then answers false.
    void begin(BoolDone done);
    void commit(BoolDone done);
    // True when a write, delete or truncate was handed over since the last begin. Synchronous.
    bool changedSinceBegin() const { return changedSinceBegin_; }

    // Empties the node table; then the file system table.
    void truncateNodes(BoolDone done);
    void truncateFilesystems(BoolDone done);
    // Closes the file (it stays on disk); when no other connection holds it then, it returns to
    // a plain journal. close ends the session's hold on its files; giveUp keeps them for
    // remove. The tables are refused from the call on, whatever the outcome.
    void close(BoolDone done);
    void giveUp(BoolDone done);
    // Closes the file and deletes every file of the session opened last (each with its
    // journal, log and lock file), open or not: the one it used, one whose owner could not be
    // told, and its own name. A file another connection still holds is deleted by the last
    // holder when it lets go. False when a file could not be deleted.
    void remove(BoolDone done);

private:
    struct Tables;
    using TablesDone = std::function<void(std::shared_ptr<Tables>)>;

    struct Opening;
    using OpeningPtr = std::shared_ptr<Opening>;
    // The next name of the opening; a failure when none is left.
    void openNext(OpeningPtr opening);
    // One attempt at `path`; a file refused for what it holds is discarded and tried once more.
    void openFile(OpeningPtr opening, const std::string& path, bool mayDiscard);
    void discardAndReopen(OpeningPtr opening, const std::string& path, const char* why);
    // The owner of a file just opened: its own rows (taken), another owner (the next name, or
    // discarded under the session's own name), or a refusal when they cannot be read.
    void checkOwner(OpeningPtr opening, const std::string& path, bool mayDiscard,
                    std::shared_ptr<Tables> tables);
    void takeFile(OpeningPtr opening, const std::string& path, std::shared_ptr<Tables> tables,
                  std::shared_ptr<MutableAccountInfoData> own, bool markAsLink);
    // Counted among the files that remove deletes.
    void noteSessionFile(const std::string& path);
    // The file at `path`, whose lock name is refused, counted among them when it holds only the
    // session's rows (one that cannot be read is left alone); then `then`.
    void noteIfOwn(OpeningPtr opening, const std::string& path, std::function<void()> then);
    void noteEachIfOwn(OpeningPtr opening, std::vector<std::string> paths,
                       std::function<void()> then);
    void closeFile(BoolDone done);
    // Null after a failure (the database is closed then).
    void openTables(TablesDone done);
    // Asks the open file for its log and indexes (database loop order, before the tables).
    void tuneFile();
    // When no file is open: logs, posts `done` with the failure values and returns true.
    template <class Callback, class... Failure>
    bool refused(const char* operation, const Callback& done, Failure... failure) const;
    // `callback` run only while this store exists.
    template <class... Args>
    std::function<void(Args...)> guarded(std::function<void(Args...)> callback) const;

    DatabaseModule* const database_;
    // The typed tables of the open file; null while none is open.
    std::unique_ptr<Tables> tables_;
    bool changedSinceBegin_ = false;
    // Files of the session opened last that may hold its rows.
    std::vector<std::string> sessionFiles_;
    // Last, so that every callback's token ends before the members above go.
    LifetimeGuard guard_;
};

}  // namespace velmora
