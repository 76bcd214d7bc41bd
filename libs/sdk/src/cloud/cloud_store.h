#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cloud/cache_file_life.h"
#include "database/cache_file_owner.h"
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
// Which file a session takes, whose a file is, who holds it and who may remove it: decided by
// CacheFileLife (cache_file_life.h), the one unit of the cache file's life; the store asks it for
// a file at open, hands the file back at close and gives it up at remove.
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

    using Owner = CacheFileOwner;
    using FileNames = CacheFileLife::Names;

    // Sweeps the data folder and opens (creating when missing) a cache file of `owner` and its
    // tables, as CacheFileLife::take decides; then reads the owner's account row. False, with
    // nothing open, when no file could be opened (the session then runs in memory). While open,
    // the file keeps a write-ahead log synced at checkpoints only, and indexes on the nodes'
    // parent and on their full and sparse hashes (made when missing).
    void open(FileNames names, Owner owner, OpenDone done);
    bool isOpen() const;
    // True from open until close or remove: remove then looks for the session's files.
    bool hasSession() const { return hasSession_; }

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
    // Closes the file (it stays on disk, the session's); when no other connection holds it
    // then, it returns to a plain journal. The tables are refused from the call on, whatever
    // the outcome.
    void close(BoolDone done);
    // Closes the file for the rest of the session; remove still deletes its files.
    void stopUsing(BoolDone done);
    // Closes the file and deletes every file of the session under either of its names, open or
    // not (CacheFileLife::giveUp). False when a file of the session stays.
    void remove(BoolDone done);

private:
    struct Tables;
    using TablesDone = std::function<void(std::shared_ptr<Tables>)>;

    // Null after a failure (the database is closed then).
    void openTables(TablesDone done);
    // Runs `take` (which opens a file) on the database loop, then opens the tables and reads
    // the account row; with `mayReplace`, a file whose row cannot be read is made afresh once.
    void useFile(std::function<bool(CacheFileLife&)> take, std::uint64_t accountId,
                 bool mayReplace, OpenDone done);
    // Drops the tables, runs `step` on the database loop and posts its answer to `done`.
    void onLife(std::function<bool(CacheFileLife&)> step, BoolDone done);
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
    // Used on the database loop only; shared with the work queued there.
    std::shared_ptr<CacheFileLife> life_;
    bool hasSession_ = false;
    // Last, so that every callback's token ends before the members above go.
    LifetimeGuard guard_;
};

}  // namespace velmora
