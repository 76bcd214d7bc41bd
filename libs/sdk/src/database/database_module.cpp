/*
 * Keeps the transaction flags of one database and wraps the statements that begin, commit and roll
 * back a transaction. Each transaction operation posts itself to the database loop. There it
 * checks and updates inTransaction_ and transactionFailed_, then calls the implementation's begin,
 * commit or rollback. noteWriteFailure runs on the same loop and marks the open transaction
 * failed, which turns a later commit into a rollback. The notify helpers pass each answer to
 * deliverResult with the result task manager.
 */
#include "database/database_module.h"

#include "database/database_impl.h"
#include "database/result_delivery.h"
#include "velmora/log_site.h"

namespace velmora {

DatabaseModule::DatabaseModule(TaskManager* taskManager, TaskManager* resultTaskManager)
    : Module(taskManager), resultTaskManager_(resultTaskManager) {}

DatabaseModule::~DatabaseModule() {
    logAt("velmora::DatabaseModule::~DatabaseModule", spdlog::level::debug,
          "Deleting DatabaseModule");
}

void DatabaseModule::beginTransaction(ResultCallback callback) {
    runOrPost([this, callback = std::move(callback)] {
        if (inTransaction_) {
            logAt("velmora::DatabaseModule::beginTransaction", spdlog::level::err,
                  "BEGIN with a transaction already active");
            notifyResult(false, callback);
            return;
        }
        logAt("velmora::DatabaseModule::beginTransaction", spdlog::level::debug,
              "BEGIN transaction");
        // The flags are set after begin is called, whatever BEGIN answered. A failed BEGIN
        // therefore still leaves the transaction open, and a second beginTransaction is refused
        // until a commit or rollback clears it.
        begin(callback);
        inTransaction_ = true;
        transactionFailed_ = false;
    });
}

void DatabaseModule::commitTransaction(ResultCallback callback) {
    runOrPost([this, callback = std::move(callback)] {
        if (!inTransaction_) {
            logAt("velmora::DatabaseModule::commitTransaction", spdlog::level::err,
                  "COMMIT without an active transaction");
            notifyResult(false, callback);
            return;
        }
        if (transactionFailed_) {
            // Committing would make the writes that did succeed durable without the one that
            // failed.
            logAt("velmora::DatabaseModule::commitTransaction", spdlog::level::err,
                  "COMMIT refused after a failed write: rolling back the transaction");
            // The rollback gets an empty callback, so its own result is not delivered. The caller
            // is answered once, with false, below.
            rollback({});
            endTransaction();
            notifyResult(false, callback);
            return;
        }
        logAt("velmora::DatabaseModule::commitTransaction", spdlog::level::debug,
              "COMMIT transaction");
        commit(callback);
        // Cleared right after the call whatever COMMIT answered, so a failed COMMIT does not leave
        // the flag set for the next beginTransaction.
        endTransaction();
    });
}

void DatabaseModule::rollbackTransaction(ResultCallback callback) {
    runOrPost([this, callback = std::move(callback)] {
        logAt("velmora::DatabaseModule::rollbackTransaction", spdlog::level::debug,
              "ROLLBACK transaction");
        // No flag check here, unlike begin and commit. ROLLBACK is issued even with no transaction
        // open, and its answer is whatever the implementation reports.
        rollback(callback);
        endTransaction();
    });
}

void DatabaseModule::noteWriteFailure() {
    // A failed write outside a transaction is not recorded. A write that fails between
    // transactions cannot poison the next one, which beginTransaction also resets.
    if (inTransaction_) {
        transactionFailed_ = true;
    }
}

void DatabaseModule::endTransaction() {
    inTransaction_ = false;
    transactionFailed_ = false;
}

void DatabaseModule::notifyResult(bool ok, ResultCallback callback) const {
    deliverResult(resultTaskManager_, std::move(callback), ok);
}

void DatabaseModule::notifyOpen(OpenResult result, OpenCallback callback) const {
    deliverResult(resultTaskManager_, std::move(callback), result);
}

void DatabaseModule::notifyTable(std::shared_ptr<DatabaseImpl> table,
                                 TableCallback callback) const {
    deliverResult(resultTaskManager_, std::move(callback), std::move(table));
}

}  // namespace velmora
