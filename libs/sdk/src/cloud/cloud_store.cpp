/*
 * Keeps the cache file behind a database module that holds four typed tables: file systems, nodes,
 * users and account. Opening claims the file through the shared CacheFileLife on the database
 * side, then opens the tables one after another, tunes the file and reads the account row. If that
 * row cannot be read, the file is replaced once and the sequence runs again. Each read or write
 * wraps its callback, answers a failure when no tables are open, and marks writes since the last
 * begin. Close, stopUsing and remove drop the tables at once and run their step on the database
 * side, answering on the result loop.
 */
#include "cloud/cloud_store.h"

#include <algorithm>
#include <filesystem>

#include "database/database.h"
#include "database/filesystem_data.h"
#include "database/mutable_account_info_data.h"
#include "database/mutable_node_data.h"
#include "database/mutable_user_info_data.h"
#include "loop/loop.h"
#include "velmora/log_site.h"

namespace velmora {

namespace {

// Columns of the nodes table the cache searches.
constexpr std::int32_t kSparseHashColumn = 5;
constexpr std::int32_t kFullHashColumn = 6;
constexpr std::int32_t kParentColumn = 8;
// Passed where a column goes, for the search that reads the whole file systems table.
constexpr std::int32_t kEveryRow = -1;

// The file copies the service's state and commits it together with its status, so a commit
// lost at power failure leaves an older whole state that replays from that status: commits
// need not reach the disk, only checkpoints do. The synchronous level follows only a log that
// was accepted (a refused statement stops the rest).
constexpr char kLogSettings[] = "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL";
// Children lookups, the step of every listing and every path, read by parent.
constexpr char kParentIndex[] = "CREATE INDEX IF NOT EXISTS nodes_parent ON nodes (parent)";
// Every upload first looks for a node of the same content, by full hash (small files) or by
// sparse hash (large ones); without an index each lookup reads the whole table. Only nodes that
// have the hash are indexed: folders have none, and a file has one of the two. An equality
// test never matches NULL, so the lookups can use these partial indexes.
constexpr char kHashIndexes[] =
    "CREATE INDEX IF NOT EXISTS nodes_fhash ON nodes (fhash) WHERE fhash IS NOT NULL; "
    "CREATE INDEX IF NOT EXISTS nodes_shash ON nodes (shash) WHERE shash IS NOT NULL";

// Gathers the rows of one search into a list handed over at the end; null after a failure.
template <class Row, class Element>
std::function<void(std::unique_ptr<Row>, bool)> collect(
    std::function<void(std::shared_ptr<std::vector<std::shared_ptr<Element>>>)> done) {
    // The list is shared by every call of the returned callback. Each row is appended to it. A
    // call with no row ends the search: done gets the list if it succeeded, or null if not, so
    // rows already gathered are dropped on failure.
    auto rows = std::make_shared<std::vector<std::shared_ptr<Element>>>();
    return [rows, done = std::move(done)](std::unique_ptr<Row> row, bool ok) {
        if (row) {
            rows->push_back(std::shared_ptr<Element>(std::move(row)));
            return;
        }
        if (done) {
            done(ok ? rows : nullptr);
        }
    };
}

}  // namespace

// Filled completely by openTables before it becomes tables_; a non-null tables_ is what makes the
// store open.
struct CloudStore::Tables {
    std::unique_ptr<Database<FilesystemData>> filesystems;
    std::unique_ptr<Database<MutableNodeData>> nodes;
    std::unique_ptr<Database<MutableUserInfoData>> users;
    std::unique_ptr<Database<MutableAccountInfoData>> account;
};

// life_ is shared so that steps posted to the database side keep it alive on their own.
CloudStore::CloudStore(DatabaseModule* database)
    : database_(database), life_(std::make_shared<CacheFileLife>(*database)) {}

CloudStore::~CloudStore() = default;

bool CloudStore::isOpen() const {
    return tables_ != nullptr;
}

template <class... Args>
std::function<void(Args...)> CloudStore::guarded(std::function<void(Args...)> callback) const {
    // An empty callback stays empty, so the callers' `if (done)` checks still skip it.
    if (!callback) {
        return callback;
    }
    return guard_.wrap(std::move(callback));
}

template <class Callback, class... Failure>
bool CloudStore::refused(const char* operation, const Callback& done, Failure... failure) const {
    if (tables_) {
        return false;
    }
    logAt("velmora::CloudStore", spdlog::level::err, "[cloud] Cache database is not open ({})",
          operation);
    if (done) {
        Loop::runOnLoop(database_->getResultTaskManager(),
                        [done, failure...] { done(failure...); });
    }
    return true;
}

void CloudStore::open(FileNames names, Owner owner, OpenDone done) {
    // Old tables are dropped first, so calls made while the new file opens are refused rather than
    // sent to the old file.
    tables_.reset();
    hasSession_ = true;
    std::function<bool(CacheFileLife&)> take = [names = std::move(names),
                                                owner](CacheFileLife& life) {
        return life.take(names, owner).has_value();
    };
    // mayReplace is true here only: one replacement is allowed per open.
    useFile(std::move(take), owner.accountId, true, guarded(std::move(done)));
}

void CloudStore::useFile(std::function<bool(CacheFileLife&)> take, std::uint64_t accountId,
                         bool mayReplace, OpenDone done) {
    BoolDone taken = [this, accountId, mayReplace, done](bool opened) {
        if (!opened) {
            done(false, nullptr);
            return;
        }
        openTables(guarded(TablesDone([this, accountId, mayReplace,
                                       done](std::shared_ptr<Tables> tables) {
            if (!tables) {
                done(false, nullptr);
                return;
            }
            // The tables are moved into the store only once all four opened.
            tables_ = std::make_unique<Tables>(std::move(*tables));
            tuneFile();
            readAccount(accountId, [this, accountId, mayReplace, done](
                                       std::shared_ptr<MutableAccountInfoData> row, bool read) {
                if (read) {
                    done(true, std::move(row));
                    return;
                }
                // This is the second try, after a replacement: instead of replacing again, the
                // file is let go and the open fails, so there is no endless replace loop.
                if (!mayReplace) {
                    stopUsing(nullptr);
                    done(false, nullptr);
                    return;
                }
                // Such a file would be refused at every start, and its tree may not be read as
                // the account's: it is worth nothing next to a fresh file.
                std::function<bool(CacheFileLife&)> replace = [](CacheFileLife& life) {
                    return life.replace("its account cannot be read").has_value();
                };
                // Tables are dropped before the replacement step changes the file under them.
                tables_.reset();
                useFile(std::move(replace), accountId, false, done);
            });
        })));
    };
    onLife(std::move(take), std::move(taken));
}

void CloudStore::tuneFile() {
    // Failures are logged by the database; the file still serves, only slower.
    database_->runOrPost([database = database_] {
        // The statements run on the database side with no callback; their results are not checked.
        database->execute(kLogSettings, nullptr);
        database->execute(kParentIndex, nullptr);
        database->execute(kHashIndexes, nullptr);
    });
}

// The four typed tables, one after the other; all of them or none. The chain holds no
// reference to the store: only its last step, guarded, reaches the caller.
void CloudStore::openTables(TablesDone done) {
    // The chain captures the raw module pointer and not `this`.
    DatabaseModule* database = database_;
    auto tables = std::make_shared<Tables>();
    // Any table failing closes the database on its side and reports null, so a partial set of
    // tables is never returned.
    auto fail = [database, done] {
        database->runOrPost([database] { database->close(nullptr); });
        done(nullptr);
    };
    Database<FilesystemData>::openTable(database, [database, tables, done,
                                                   fail](auto filesystems) {
        if (!filesystems) {
            return fail();
        }
        tables->filesystems = std::move(filesystems);
        Database<MutableNodeData>::openTable(database, [database, tables, done, fail](auto nodes) {
            if (!nodes) {
                return fail();
            }
            tables->nodes = std::move(nodes);
            Database<MutableUserInfoData>::openTable(
                database, [database, tables, done, fail](auto users) {
                    if (!users) {
                        return fail();
                    }
                    tables->users = std::move(users);
                    Database<MutableAccountInfoData>::openTable(
                        database, [tables, done, fail](auto account) {
                            if (!account) {
                                return fail();
                            }
                            tables->account = std::move(account);
                            done(tables);
                        });
                });
        });
    });
}

void CloudStore::readAccount(
    std::uint64_t id, std::function<void(std::shared_ptr<MutableAccountInfoData>, bool)> done) {
    done = guarded(std::move(done));
    if (refused("read account", done, nullptr, false)) {
        return;
    }
    tables_->account->get(id, [done](std::unique_ptr<MutableAccountInfoData> row, bool ok) {
        done(std::shared_ptr<MutableAccountInfoData>(std::move(row)), ok);
    });
}

void CloudStore::writeAccount(std::shared_ptr<MutableAccountInfoData> account, BoolDone done) {
    done = guarded(std::move(done));
    if (refused("write account", done, false)) {
        return;
    }
    // The flag is set when the write is handed over, whether or not it then succeeds.
    changedSinceBegin_ = true;
    tables_->account->insert(*account, std::move(done));
}

void CloudStore::deleteAccount(std::uint64_t id, BoolDone done) {
    done = guarded(std::move(done));
    if (refused("delete account", done, false)) {
        return;
    }
    changedSinceBegin_ = true;
    tables_->account->remove(id, std::move(done));
}

void CloudStore::readFilesystems(std::function<void(std::shared_ptr<FilesystemList>)> done) {
    done = guarded(std::move(done));
    if (refused("read file systems", done, nullptr)) {
        return;
    }
    tables_->filesystems->search(kEveryRow, 0, 0,
                                 collect<FilesystemData, FilesystemData>(std::move(done)));
}

void CloudStore::writeFilesystem(std::shared_ptr<FilesystemData> filesystem, BoolDone done) {
    done = guarded(std::move(done));
    if (refused("write file system", done, false)) {
        return;
    }
    changedSinceBegin_ = true;
    tables_->filesystems->insert(*filesystem, std::move(done));
}

void CloudStore::deleteFilesystem(std::uint64_t id, BoolDone done) {
    done = guarded(std::move(done));
    if (refused("delete file system", done, false)) {
        return;
    }
    changedSinceBegin_ = true;
    tables_->filesystems->remove(id, std::move(done));
}

void CloudStore::readNode(std::uint64_t id, std::function<void(NodePtr, bool)> done) {
    done = guarded(std::move(done));
    if (refused("read node", done, nullptr, false)) {
        return;
    }
    tables_->nodes->get(id, [done](std::unique_ptr<MutableNodeData> row, bool ok) {
        done(NodePtr(std::move(row)), ok);
    });
}

void CloudStore::readChildren(std::uint64_t parent, NodeListDone done) {
    done = guarded(std::move(done));
    if (refused("read children", done, nullptr)) {
        return;
    }
    tables_->nodes->search(kParentColumn, parent, 0,
                           collect<MutableNodeData, MutableNodeData>(std::move(done)));
}

void CloudStore::readByFullHash(const Bytes& hash, NodeListDone done) {
    done = guarded(std::move(done));
    if (refused("read by full hash", done, nullptr)) {
        return;
    }
    tables_->nodes->search(kFullHashColumn, hash, 0,
                           collect<MutableNodeData, MutableNodeData>(std::move(done)));
}

void CloudStore::readBySparseHash(const Bytes& hash, NodeListDone done) {
    done = guarded(std::move(done));
    if (refused("read by sparse hash", done, nullptr)) {
        return;
    }
    tables_->nodes->search(kSparseHashColumn, hash, 0,
                           collect<MutableNodeData, MutableNodeData>(std::move(done)));
}

void CloudStore::writeNode(NodePtr node, BoolDone done) {
    done = guarded(std::move(done));
    if (refused("write node", done, false)) {
        return;
    }
    changedSinceBegin_ = true;
    tables_->nodes->insert(*node, std::move(done));
}

void CloudStore::deleteNode(std::uint64_t id, BoolDone done) {
    done = guarded(std::move(done));
    if (refused("delete node", done, false)) {
        return;
    }
    changedSinceBegin_ = true;
    tables_->nodes->remove(id, std::move(done));
}

void CloudStore::begin(BoolDone done) {
    done = guarded(std::move(done));
    if (refused("begin", done, false)) {
        return;
    }
    // Only begin clears the flag. commit leaves it as it is, so it tells whether anything was
    // written since the last begin.
    changedSinceBegin_ = false;
    database_->beginTransaction(std::move(done));
}

void CloudStore::commit(BoolDone done) {
    done = guarded(std::move(done));
    if (refused("commit", done, false)) {
        return;
    }
    database_->commitTransaction(std::move(done));
}

void CloudStore::truncateNodes(BoolDone done) {
    done = guarded(std::move(done));
    if (refused("truncate nodes", done, false)) {
        return;
    }
    changedSinceBegin_ = true;
    tables_->nodes->truncate(std::move(done));
}

void CloudStore::truncateFilesystems(BoolDone done) {
    done = guarded(std::move(done));
    if (refused("truncate file systems", done, false)) {
        return;
    }
    changedSinceBegin_ = true;
    tables_->filesystems->truncate(std::move(done));
}

void CloudStore::close(BoolDone done) {
    // The session ends at once, before the file is handed back on the database side.
    hasSession_ = false;
    onLife([](CacheFileLife& life) { return life.handBack(); }, std::move(done));
}

void CloudStore::stopUsing(BoolDone done) {
    // Unlike close and remove, this leaves hasSession_ untouched. Its step always reports true.
    onLife(
        [](CacheFileLife& life) {
            life.stopUsing();
            return true;
        },
        std::move(done));
}

void CloudStore::remove(BoolDone done) {
    hasSession_ = false;
    onLife([](CacheFileLife& life) { return life.giveUp(); }, std::move(done));
}

void CloudStore::onLife(std::function<bool(CacheFileLife&)> step, BoolDone done) {
    done = guarded(std::move(done));
    // Dropping the tables here makes every store call after this one refused until a new open. The
    // step captures life and database, not `this`. Its result is posted back on the result task
    // manager.
    tables_.reset();
    database_->runOrPost([life = life_, database = database_, step = std::move(step), done] {
        const bool ok = step(*life);
        if (done) {
            Loop::runOnLoop(database->getResultTaskManager(), [done, ok] { done(ok); });
        }
    });
}

}  // namespace velmora
