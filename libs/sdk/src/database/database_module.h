#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "database/database_record.h"
#include "loop/module.h"

namespace velmora {

class DatabaseImpl;

// One database (one file): its lifecycle, its tables and its transaction. Only implementation:
// SQLiteDatabase.
//
// Threads: the virtual operations do their work on the calling thread, which must be the
// module's task manager (the database loop): callers post them there with runOrPost(). The
// transaction operations below post themselves. Every result is delivered through a task
// posted to the result task manager (run at once when that is null), never inline; a callback
// runs exactly once, and an empty callback is skipped. Work posted after the database loop has
// stopped is dropped with its callback.
//
// Failures are logged by the implementation and answered with false or a null table.
//
// Transactions do not nest: one flag per database, kept on the database loop. A failed write
// of any table while the flag is set marks the transaction as failed: its commit then rolls
// back instead and answers false, so a batch is made durable whole or not at all.
class DatabaseModule : public Module {
public:
    using ResultCallback = std::function<void(bool)>;
    // How an open ended. A damaged file (not a database, or malformed where the open read it)
    // and a file this user may read but not write are told apart from the other failures (a
    // missing folder, a file locked by another connection, no memory): whether such a file may
    // be replaced is for its owner to decide.
    // kHeld: another connection holds the file for its deletion, or a removal asked for while
    // others held it is pending; the file is not there to be used.
    // kRefused: the file's lock name holds something that is not a lock file of this user; neither
    // it nor the database was used.
    enum class OpenResult { kOpened, kDamaged, kNotWritable, kHeld, kFailed, kRefused };
    using OpenCallback = std::function<void(OpenResult)>;
    // The table, shared with the database that owns it, or null.
    using TableCallback = std::function<void(std::shared_ptr<DatabaseImpl>)>;

    // Neither task manager is owned; both must outlive the module.
    DatabaseModule(TaskManager* taskManager, TaskManager* resultTaskManager);
    // Logs "Deleting DatabaseModule".
    ~DatabaseModule() override;

    TaskManager* getResultTaskManager() const { return resultTaskManager_; }

    // Opens (creating when missing) the database file for reading and writing and creates the
    // missing table of each prototype, in order; the prototypes are read during the call only.
    // kOpened when the database is open, every table exists and the file takes writes; a file
    // that could only be read is not kept open (every later write would fail).
    virtual void open(const std::string& path, const std::vector<const DatabaseRecord*>& prototypes,
                      OpenCallback callback) = 0;
    // open, answered in place: for a caller on the database loop that decides on the answer
    // before any other work reaches the file.
    virtual OpenResult openNow(const std::string& path,
                               const std::vector<const DatabaseRecord*>& prototypes) = 0;
    // An open database holds its file (shared with every other connection to it, in this
    // process or another) until it is closed. Only a connection that holds it alone deletes it,
    // discards it or changes its journal.
    //
    // Closes the database; its tables refuse every later operation and an open transaction
    // ends (rolled back). False when it was not open.
    virtual void close(ResultCallback callback) = 0;
    // As close; then, when no other connection holds the file, runs `restingSql` on it alone
    // (settings of the file at rest; a failure is logged only).
    virtual void closeAtRest(const std::string& restingSql, ResultCallback callback) = 0;
    // closeAtRest answered in place (an empty `restingSql`: close); database loop only.
    virtual bool closeNow(const std::string& restingSql) = 0;
    // Closes the database and deletes its file and the files beside it when no other connection
    // holds it; while one does, the removal is left to the last holder, which deletes the files
    // when it lets go. False when it was not open or a file could not be deleted.
    virtual void remove(ResultCallback callback) = 0;
    // Closes the database when it is open and deletes the file at `path` together with the
    // files the database keeps beside it while it works (a log or journal left behind would be
    // played into a new file of that name), when no other connection holds it. False, with
    // nothing deleted, while one does, and when a file could not be deleted.
    virtual void discard(const std::string& path, ResultCallback callback) = 0;
    // The table of the prototype's class, or null when the open database has none.
    virtual void table(const DatabaseRecord& prototype, TableCallback callback) = 0;
    // The transaction statements themselves; prefer the posting operations below, which keep
    // the transaction flag. rollback() ends the transaction whatever its outcome.
    virtual void begin(ResultCallback callback) = 0;
    virtual void rollback(ResultCallback callback) = 0;
    virtual void commit(ResultCallback callback) = 0;
    // Runs SQL that hands back no rows to keep (connection settings, indexes) on the open
    // database. False (logged) when none is open or SQLite refuses a statement; the statements
    // before the refused one stay in effect.
    virtual void execute(const std::string& sql, ResultCallback callback) = 0;
    // Posted to the database loop. Refused with false ("BEGIN with a transaction already
    // active") while a transaction is open; otherwise runs BEGIN and marks the transaction
    // open whatever its outcome.
    void beginTransaction(ResultCallback callback);
    // Posted. Refused with false ("COMMIT without an active transaction") when none is open.
    // After a failed write of the transaction it rolls back and answers false; otherwise runs
    // COMMIT (a failed COMMIT is rolled back). The transaction ends in every case.
    void commitTransaction(ResultCallback callback);
    // Posted. Runs ROLLBACK and ends the transaction.
    void rollbackTransaction(ResultCallback callback);

    // Called by the tables, on the database loop, when a write fails.
    void noteWriteFailure();

protected:
    // The callback is taken by value: a final delivery moves it in.
    void notifyResult(bool ok, ResultCallback callback) const;
    void notifyOpen(OpenResult result, OpenCallback callback) const;
    void notifyTable(std::shared_ptr<DatabaseImpl> table, TableCallback callback) const;
    // Forgets the transaction (database loop only).
    void endTransaction();

private:
    TaskManager* const resultTaskManager_;
    // Database loop only.
    bool inTransaction_ = false;
    bool transactionFailed_ = false;
};

}  // namespace velmora
