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
// The mark of a link session's file in its header; 0 in every other file.
constexpr char kOwnerMarkRead[] = "PRAGMA user_version";
constexpr char kOwnerMarkWrite[] = "PRAGMA user_version = ";
// A file at rest holds no log: a copy of it is whole, and one left read-only opens where no
// log can be made.
constexpr char kRestingJournal[] = "PRAGMA journal_mode = DELETE";

// Gathers the rows of one search into a list handed over at the end; null after a failure.
template <class Row, class Element>
std::function<void(std::unique_ptr<Row>, bool)> collect(
    std::function<void(std::shared_ptr<std::vector<std::shared_ptr<Element>>>)> done) {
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

struct CloudStore::Tables {
    std::unique_ptr<Database<FilesystemData>> filesystems;
    std::unique_ptr<Database<MutableNodeData>> nodes;
    std::unique_ptr<Database<MutableUserInfoData>> users;
    std::unique_ptr<Database<MutableAccountInfoData>> account;
};

CloudStore::CloudStore(DatabaseModule* database) : database_(database) {}

CloudStore::~CloudStore() = default;

bool CloudStore::isOpen() const {
    return tables_ != nullptr;
}

template <class... Args>
std::function<void(Args...)> CloudStore::guarded(std::function<void(Args...)> callback) const {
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

struct CloudStore::Opening {
    std::vector<std::string> names;
    std::size_t next = 0;
    std::string ownName;
    Owner owner;
    OpenDone done;
};

void CloudStore::open(FileNames names, Owner owner, OpenDone done) {
    tables_.reset();
    sessionFiles_.clear();
    auto opening = std::make_shared<Opening>();
    // A session that ever took its own name keeps it: the shared name may have gone free
    // since, but the session's rows are in its own file.
    std::error_code ignored;
    if (names.own == names.shared) {
        opening->names = {names.own};
    } else if (std::filesystem::exists(names.own, ignored)) {
        opening->names = {names.own, names.shared};
    } else {
        opening->names = {names.shared, names.own};
    }
    opening->ownName = names.own;
    opening->owner = owner;
    opening->done = guarded(std::move(done));
    // Its own name is the session's alone: whatever is there goes with the session.
    noteSessionFile(names.own);
    // A session killed while it held its file, or whose logout found the file held by a process
    // that was then killed, leaves names on disk that no one else would ever remove. The sweep
    // runs on the database loop before the open, and may remove this session's own file when it
    // is such a leftover: the session then starts afresh.
    database_->runOrPost([database = database_, prefix = std::move(names.prefix)] {
        database->removeLeftDatabases(prefix, nullptr);
    });
    openNext(std::move(opening));
}

void CloudStore::noteSessionFile(const std::string& path) {
    if (std::find(sessionFiles_.begin(), sessionFiles_.end(), path) == sessionFiles_.end()) {
        sessionFiles_.push_back(path);
    }
}

void CloudStore::openNext(OpeningPtr opening) {
    if (opening->next == opening->names.size()) {
        opening->done(false, nullptr);
        return;
    }
    const std::string path = opening->names[opening->next++];
    openFile(std::move(opening), path, true);
}

void CloudStore::openFile(OpeningPtr opening, const std::string& path, bool mayDiscard) {
    using OpenResult = DatabaseModule::OpenResult;
    DatabaseModule::OpenCallback opened = [this, opening, path, mayDiscard](OpenResult result) {
        if (result == OpenResult::kOpened) {
            openTables(guarded(TablesDone(
                [this, opening, path, mayDiscard](std::shared_ptr<Tables> tables) {
                    if (!tables) {
                        noteSessionFile(path);
                        opening->done(false, nullptr);
                        return;
                    }
                    checkOwner(opening, path, mayDiscard, std::move(tables));
                })));
            return;
        }
        // Such a file would be refused at every start: what it holds is worth nothing next to
        // a fresh file that the service fills again.
        if (mayDiscard && result == OpenResult::kDamaged) {
            discardAndReopen(opening, path, "it is damaged");
            return;
        }
        if (mayDiscard && result == OpenResult::kNotWritable) {
            discardAndReopen(opening, path, "it cannot be written");
            return;
        }
        if (result == OpenResult::kRefused) {
            // The name cannot serve while its lock name holds something else; the session
            // keeps its cache under its other name.
            noteIfOwn(opening, path, [this, opening] { openNext(opening); });
            return;
        }
        // Whose rows a file holds that could not be read is unknown: if they are this
        // session's, they must go with it.
        noteSessionFile(path);
        if (result == OpenResult::kHeld) {
            // Being deleted by another connection: not there to be used.
            openNext(opening);
            return;
        }
        opening->done(false, nullptr);
    };
    database_->runOrPost([database = database_, path, opened = guarded(std::move(opened))] {
        FilesystemData filesystem;
        MutableNodeData node;
        MutableUserInfoData user;
        MutableAccountInfoData account;
        database->open(path, {&filesystem, &node, &user, &account}, opened);
    });
}

void CloudStore::noteIfOwn(OpeningPtr opening, const std::string& path,
                           std::function<void()> then) {
    using BesideRefused = DatabaseModule::BesideRefused;
    const Owner& owner = opening->owner;
    // 0 when every account row is the session's and the file carries no other mark: a link
    // session's mark, or none in a file the link session has not marked yet.
    const std::string sql =
        "SELECT (SELECT count(*) FROM account WHERE id != " + std::to_string(owner.accountId) +
        ") + ((SELECT user_version FROM pragma_user_version) NOT IN (0, " +
        std::to_string(owner.linkMark) + "))";
    DatabaseModule::BesideRefusedCallback read = [this, path, then](BesideRefused result,
                                                                    std::int64_t others) {
        if (result == BesideRefused::kRead && others == 0) {
            noteSessionFile(path);
        } else if (result == BesideRefused::kUnreadable) {
            // Whose it is cannot be told (say another user's, left by a run as root): it may
            // be another account's cache, so it is not this session's to remove.
            logAt("velmora::CloudStore::noteIfOwn", spdlog::level::warn,
                  "[cloud] The cache file {} cannot be read: it is left as it is", path);
        }
        then();
    };
    database_->runOrPost([database = database_, path, sql, read = guarded(std::move(read))] {
        database->readBesideRefusedLock(path, sql, read);
    });
}

void CloudStore::discardAndReopen(OpeningPtr opening, const std::string& path, const char* why) {
    logAt("velmora::CloudStore::discardAndReopen", spdlog::level::warn,
          "[cloud] Discarding the cache file {}: {}", path, why);
    BoolDone discarded = [this, opening, path](bool gone) {
        if (!gone) {
            // Another connection holds it (it is not ours to delete), or it cannot be deleted.
            logAt("velmora::CloudStore::discardAndReopen", spdlog::level::err,
                  "[cloud] The cache file {} cannot be replaced", path);
            noteSessionFile(path);
            opening->done(false, nullptr);
            return;
        }
        openFile(opening, path, false);
    };
    database_->runOrPost([database = database_, path, discarded = guarded(std::move(discarded))] {
        database->discard(path, discarded);
    });
}

void CloudStore::checkOwner(OpeningPtr opening, const std::string& path, bool mayDiscard,
                            std::shared_ptr<Tables> tables) {
    using AccountRows = std::vector<std::shared_ptr<MutableAccountInfoData>>;
    auto mark = std::make_shared<std::int64_t>(0);
    auto markRead = std::make_shared<bool>(false);
    std::function<void(std::shared_ptr<AccountRows>)> checked =
        [this, opening, path, mayDiscard, tables, mark, markRead](std::shared_ptr<AccountRows> rows) {
            const Owner& owner = opening->owner;
            const bool link = owner.linkMark != 0;
            const char* refusal = nullptr;
            const char* foreign = nullptr;
            std::shared_ptr<MutableAccountInfoData> own;
            if (!rows || !*markRead) {
                refusal = "its account cannot be read";
            } else {
                for (auto& row : *rows) {
                    if (row->getId() != owner.accountId) {
                        foreign = "it holds another account";
                    }
                    own = row;
                }
                // Every link session has account id 0: only the mark in the file tells whose
                // link it holds. An unmarked file is a link's only while it holds no account.
                if (link && *mark != owner.linkMark && (*mark != 0 || !rows->empty())) {
                    foreign = "it holds another link";
                } else if (!link && *mark != 0) {
                    foreign = "it holds a link";
                }
            }
            if (refusal == nullptr && foreign == nullptr) {
                takeFile(opening, path, tables, std::move(own), link && *mark == 0);
                return;
            }
            database_->runOrPost([database = database_] { database->close(nullptr); });
            if (refusal != nullptr && mayDiscard) {
                discardAndReopen(opening, path, refusal);
                return;
            }
            if (foreign != nullptr && path != opening->ownName) {
                // The name is shared by every session whose identifier starts alike: the file
                // stays its owner's, and this session keeps a file of its own.
                logAt("velmora::CloudStore::checkOwner", spdlog::level::info,
                      "[cloud] The cache file {} is not this session's: {}", path, foreign);
                openNext(opening);
                return;
            }
            if (foreign != nullptr && mayDiscard) {
                discardAndReopen(opening, path, foreign);
                return;
            }
            logAt("velmora::CloudStore::checkOwner", spdlog::level::err,
                  "[cloud] Cache file refused: {}", refusal != nullptr ? refusal : foreign);
            if (refusal != nullptr) {
                noteSessionFile(path);
            }
            opening->done(false, nullptr);
        };
    DatabaseModule::NumberCallback markDone = [mark, markRead](bool ok, std::int64_t value) {
        *mark = value;
        *markRead = ok;
    };
    // Answers arrive in the order of the calls: the mark before the rows.
    database_->runOrPost([database = database_, markDone = guarded(std::move(markDone))] {
        database->readNumber(kOwnerMarkRead, markDone);
    });
    tables->account->search(kEveryRow, 0, 0,
                            collect<MutableAccountInfoData, MutableAccountInfoData>(
                                guarded(std::move(checked))));
}

void CloudStore::takeFile(OpeningPtr opening, const std::string& path,
                          std::shared_ptr<Tables> tables,
                          std::shared_ptr<MutableAccountInfoData> own, bool markAsLink) {
    noteSessionFile(path);
    tables_ = std::make_unique<Tables>(std::move(*tables));
    if (markAsLink) {
        database_->runOrPost([database = database_, mark = opening->owner.linkMark] {
            database->execute(kOwnerMarkWrite + std::to_string(mark), nullptr);
        });
    }
    tuneFile();
    // A name the open did not reach may sit beside a refused lock name with the session's rows
    // of an earlier start: they go with the session too.
    std::vector<std::string> untried(opening->names.begin() + opening->next, opening->names.end());
    noteEachIfOwn(opening, std::move(untried), [opening, own = std::move(own)]() mutable {
        opening->done(true, std::move(own));
    });
}

void CloudStore::noteEachIfOwn(OpeningPtr opening, std::vector<std::string> paths,
                               std::function<void()> then) {
    if (paths.empty()) {
        then();
        return;
    }
    const std::string path = paths.back();
    paths.pop_back();
    noteIfOwn(opening, path, [this, opening, paths = std::move(paths), then]() mutable {
        noteEachIfOwn(opening, std::move(paths), std::move(then));
    });
}

void CloudStore::tuneFile() {
    // Failures are logged by the database; the file still serves, only slower.
    database_->runOrPost([database = database_] {
        database->execute(kLogSettings, nullptr);
        database->execute(kParentIndex, nullptr);
        database->execute(kHashIndexes, nullptr);
    });
}

// The four typed tables, one after the other; all of them or none. The chain holds no
// reference to the store: only its last step, guarded, reaches the caller.
void CloudStore::openTables(TablesDone done) {
    DatabaseModule* database = database_;
    auto tables = std::make_shared<Tables>();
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
    sessionFiles_.clear();
    closeFile(std::move(done));
}

void CloudStore::giveUp(BoolDone done) {
    closeFile(std::move(done));
}

void CloudStore::closeFile(BoolDone done) {
    done = guarded(std::move(done));
    const bool open = tables_ != nullptr;
    tables_.reset();
    database_->runOrPost([database = database_, open, done] {
        if (open) {
            database->closeAtRest(kRestingJournal, done);
        } else {
            database->close(done);
        }
    });
}

void CloudStore::remove(BoolDone done) {
    done = guarded(std::move(done));
    tables_.reset();
    std::vector<std::string> files = std::move(sessionFiles_);
    sessionFiles_.clear();
    if (files.empty()) {
        database_->runOrPost([database = database_, done] { database->remove(done); });
        return;
    }
    // One answer for all of them: false when any file could not be deleted.
    auto left = std::make_shared<std::size_t>(files.size());
    auto allGone = std::make_shared<bool>(true);
    BoolDone each = [left, allGone, done](bool gone) {
        *allGone = *allGone && gone;
        if (--*left == 0 && done) {
            done(*allGone);
        }
    };
    database_->runOrPost([database = database_, files = std::move(files), each] {
        for (const std::string& file : files) {
            database->removeWhenFree(file, each);
        }
    });
}

}  // namespace velmora
