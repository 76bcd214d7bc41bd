/*
 * Creates records through the stored factory and hands table results to the result task manager.
 * Single results and single rows go through deliverResult. A batch of search rows becomes one task
 * posted with Module::runOrPostTo, which replays the rows in order and then the optional end.
 */
#include "database/database_impl.h"

#include "database/result_delivery.h"
#include "loop/module.h"

namespace velmora {

DatabaseImpl::DatabaseImpl(TaskManager* resultTaskManager)
    : resultTaskManager_(resultTaskManager) {}

DatabaseImpl::~DatabaseImpl() = default;

void DatabaseImpl::setRecordFactory(RecordFactory factory) {
    factory_ = std::move(factory);
}

std::unique_ptr<DatabaseRecord> DatabaseImpl::newRecord() const {
    // Null when no factory has been set, so a read that relies on newRecord must allow for a null
    // record.
    return factory_ ? factory_() : nullptr;
}

void DatabaseImpl::notifyResult(bool ok, ResultCallback callback) const {
    deliverResult(resultTaskManager_, std::move(callback), ok);
}

void DatabaseImpl::notifyRow(std::unique_ptr<DatabaseRecord> record, bool ok,
                             RowCallback callback) const {
    deliverResult(resultTaskManager_, std::move(callback), std::move(record), ok);
}

void DatabaseImpl::notifyRows(std::vector<std::unique_ptr<DatabaseRecord>> rows,
                              std::optional<bool> end, RowCallback callback) const {
    // Nothing is posted for an empty callback, or for a batch with no rows and no end. For
    // example, an empty batch in the middle of a search costs no task. Two rows with end = true
    // post one task that makes three calls.
    if (!callback || (rows.empty() && !end)) {
        return;
    }
    // A task must be copyable; the owned rows sit behind a shared pointer and are freed with
    // the task if it never runs.
    auto held = std::make_shared<std::vector<std::unique_ptr<DatabaseRecord>>>(std::move(rows));
    Module::runOrPostTo(resultTaskManager_, [callback = std::move(callback), held, end] {
        for (std::unique_ptr<DatabaseRecord>& row : *held) {
            // Each row is moved out of the shared vector, so the vector holds only nulls once the
            // task has run.
            callback(std::move(row), true);
        }
        if (end) {
            callback(nullptr, *end);
        }
    });
}

}  // namespace velmora
