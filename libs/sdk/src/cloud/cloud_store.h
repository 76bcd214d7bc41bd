#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
// or null.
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

    // Opens (creating when missing) the file and its tables; false, with nothing open, when a
    // step fails. While open, the file keeps a write-ahead log synced at checkpoints only, and
    // indexes on the nodes' parent and on their full and sparse hashes (made when missing); a
    // file that cannot take them (read-only) opens without them. Closing returns the file to a
    // plain journal.
    void open(const std::string& path, BoolDone done);
    bool isOpen() const;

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
    // Closes the file (it stays on disk); remove also deletes it. The tables are refused from
    // the call on, whatever the outcome.
    void close(BoolDone done);
    void remove(BoolDone done);

private:
    struct Tables;

    void openTables(BoolDone done);
    // Asks the open file for its log and indexes (database loop order, before the tables).
    void tuneFile();
    // When no file is open: logs, posts `done` with the failure values and returns true.
    template <class Callback, class... Failure>
    bool refused(const char* operation, const Callback& done, Failure... failure) const;

    DatabaseModule* const database_;
    // The typed tables of the open file; null while none is open.
    std::unique_ptr<Tables> tables_;
    bool changedSinceBegin_ = false;
};

}  // namespace velmora
