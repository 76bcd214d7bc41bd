#include "database/database_impl.h"

#include "database/result_delivery.h"

namespace velmora {

DatabaseImpl::DatabaseImpl(TaskManager* resultTaskManager)
    : resultTaskManager_(resultTaskManager) {}

DatabaseImpl::~DatabaseImpl() = default;

void DatabaseImpl::setRecordFactory(RecordFactory factory) {
    factory_ = std::move(factory);
}

std::unique_ptr<DatabaseRecord> DatabaseImpl::newRecord() const {
    return factory_ ? factory_() : nullptr;
}

void DatabaseImpl::notifyResult(bool ok, ResultCallback callback) const {
    deliverResult(resultTaskManager_, std::move(callback), ok);
}

void DatabaseImpl::notifyRow(std::unique_ptr<DatabaseRecord> record, bool ok,
                             RowCallback callback) const {
    deliverResult(resultTaskManager_, std::move(callback), std::move(record), ok);
}

}  // namespace velmora
