/*
 * Builds the registry of action processors. A table of factory functions, one per action type in
 * type-number order, becomes one directory item per type in the constructor, and createProcessor
 * later asks a type's item for a fresh processor. Type numbers are checked against the known range
 * before any index into the item array, so out-of-range input is logged and answered with nothing
 * instead of reading past the array. The item array and the count are filled only during
 * construction, through registerProcessor.
 */
#include "action/action_processor_directory.h"

#include "action/account_action.h"
#include "action/action_processor.h"
#include "action/backup_action.h"
#include "action/cloud_action.h"
#include "action/inbox_action.h"
#include "action/transfer_action.h"
#include "action/utils_action.h"
#include "action/device_backup_actions.h"
#include "velmora/log_site.h"

namespace velmora {

namespace {

// There is one instance per processor class; it compiles only for a class with a constructor
// taking these three pointers, and the unique_ptr of the derived class converts to one of
// ActionProcessor on return.
template <class Processor>
std::unique_ptr<ActionProcessor> make(ApiManager* manager, TaskManager* taskManager,
                                      ActionListener* listener) {
    return std::make_unique<Processor>(manager, taskManager, listener);
}

// The processor class of each type, indexed by type number.
const std::array<ActionProcessorDirectoryItem::Factory, kActionTypeCount> kFactories = {
    &make<TestAction>,
    &make<AddContactAction>,
    &make<VerifyEmailAction>,
    &make<ForgotPasswordAction>,
    &make<CreateAccountAction>,
    &make<ChangePasswordAction>,
    &make<RecoveryKeyAction>,
    &make<Manage2faAction>,
    &make<LoginAction>,
    &make<GetNodesAction>,
    &make<GetRootAction>,
    &make<GetChildrenAction>,
    &make<GetNodeAction>,
    &make<GetPathAction>,
    &make<AddNodesAction>,
    &make<DeleteNodeAction>,
    &make<RenameNodeAction>,
    &make<MoveNodeAction>,
    &make<CopyNodeAction>,
    &make<CreateLinkAction>,
    &make<GetLinkInfoAction>,
    &make<UserInfoAction>,
    &make<AccountInfoAction>,
    &make<LogEventAction>,
    &make<TestProxyAction>,
    &make<SetProxyAction>,
    &make<UploadAction>,
    &make<DownloadAction>,
    &make<DownloadZipAction>,
    &make<StreamAction>,
    &make<BackupAction>,
    &make<UploadMetadataAction>,
    &make<DownloadMetadataAction>,
    &make<GetTransfersAction>,
    &make<ClearFinishedTransfersAction>,
    &make<CancelTransfersAction>,
    &make<SetTransferSpeedLimitAction>,
    &make<GetTransferSpeedLimitAction>,
    &make<RegisterDeviceAction>,
    &make<SelectDeviceAction>,
    &make<GetCurrentDeviceAction>,
    &make<GetDeviceAction>,
    &make<GetDevicesAction>,
    &make<RenameDeviceAction>,
    &make<DeleteDeviceAction>,
    &make<GetBackupAction>,
    &make<GetBackupsAction>,
    &make<CreateBackupAction>,
    &make<ModifyBackupAction>,
    &make<RenameBackupAction>,
    &make<ChangeBackupScheduleAction>,
    &make<ChangeBackupPathAction>,
    &make<ChangeBackupStatusAction>,
    &make<DeleteBackupAction>,
    &make<AuthorizeBackupAction>,
    &make<GetSnapshotsAction>,
    &make<GetNextSnapshotsAction>,
    &make<GetNextSnapshotsByDeviceAction>,
    &make<GetNextSnapshotsByBackupAction>,
    &make<GetNextSnapshotsByAccountAction>,
    &make<GetNextSnapshotsByScheduleAction>,
    &make<GetLastSnapshotsAction>,
    &make<GetLastSnapshotsByDeviceAction>,
    &make<GetLastSnapshotsByBackupAction>,
    &make<GetLastSnapshotsByAccountAction>,
    &make<CreateInboxAction>,
    &make<SetInboxInfoAction>,
    &make<GetInboxInfoAction>,
    &make<LoginLinkAction>,
    &make<SetRecordInfoAction>,
    &make<UploadToRecordAction>,
    &make<RemoveFromRecordAction>,
    &make<GetRecordInfoAction>,
    &make<SetRecordStatusAction>,
    &make<SubscriptionOptionsAction>,
    &make<PaymentInfoAction>,
    &make<RemovePaymentMethodAction>,
    &make<SetInvoicingAddressAction>,
    &make<InvoicingInfoAction>,
    &make<GetInvoiceAction>,
    &make<SessionInfoAction>,
    &make<LogoutLinkAction>,
    &make<CrashReportAction>,
    &make<UpdateAction>,
    &make<LogoutAction>,
    &make<CurrentEmailAction>,
    &make<NewSessionAction>,
    &make<DestroyAction>,
    &make<ReferralsInfoAction>,
    &make<BalancesInfoAction>,
    &make<CouponsAction>,
    &make<AddPaymentMethodAction>,
    &make<JoinLinkAction>,
    &make<DefaultAccountAction>,
    &make<RevokeAccountAccessAction>,
    &make<ManageSecretsAction>,
    &make<ManageContactsAction>,
    &make<ManageOutboxesAction>,
    &make<ManageSentRecordsAction>,
    &make<GetNodeTreeAction>,
};

}  // namespace

// Each call runs the stored factory anew, so every caller gets its own processor object.
std::unique_ptr<ActionProcessor> ActionProcessorDirectoryItem::create(
    ApiManager* manager, TaskManager* taskManager, ActionListener* listener) const {
    return factory_(manager, taskManager, listener);
}

// The loop gives item i the factory at index i with type i, so a table entry's position is what
// ties a processor class to its type number: moving one entry moves that class to another type.
ActionProcessorDirectory::ActionProcessorDirectory() {
    for (std::int32_t type = 0; type < kActionTypeCount; ++type) {
        registerProcessor(std::make_unique<ActionProcessorDirectoryItem>(type, kFactories[type]));
    }
    // count_ rises only for items that registerProcessor kept, so the difference is the number
    // refused; with 100 types and 98 kept, the line reports 2.
    if (count_ != kActionTypeCount) {
        logAt("velmora::ActionProcessorDirectory::ActionProcessorDirectory",
              spdlog::level::critical, "[action] {} action processors were not registered",
              kActionTypeCount - count_);
    }
}

ActionProcessorDirectory::~ActionProcessorDirectory() = default;

const char* ActionProcessorDirectory::getName(std::int32_t type) {
    return checkedActionTypeName(type);
}

void ActionProcessorDirectory::registerProcessor(
    std::unique_ptr<ActionProcessorDirectoryItem> item) {
    // The slot comes from the item's own type, not from the order of registration.
    const std::int32_t type = item->getType();
    // This is checked before items_ is indexed, since a type outside the array would read past it.
    if (!isKnownActionType(type)) {
        logAt("velmora::ActionProcessorDirectory::registerProcessor", spdlog::level::critical,
              "[action] Invalid action processor. Type: {} Name: {}", type, actionTypeName(type));
        return;
    }
    // The first item registered for a type wins; the refused one is destroyed when the parameter
    // goes out of scope.
    if (items_[type]) {
        logAt("velmora::ActionProcessorDirectory::registerProcessor", spdlog::level::critical,
              "[action] Trying to register an action processor twice. Type: {} Name: {}", type,
              actionTypeName(type));
        return;
    }
    items_[type] = std::move(item);
    // The count goes up only once the item is kept, so getCount and the constructor's check see
    // exactly the filled slots.
    ++count_;
}

std::unique_ptr<ActionProcessor> ActionProcessorDirectory::createProcessor(
    std::int32_t type, ApiManager* manager, TaskManager* taskManager,
    ActionListener* listener) const {
    // The range is checked before indexing, as in registerProcessor.
    if (!isKnownActionType(type)) {
        logAt("velmora::ActionProcessorDirectory::createProcessor", spdlog::level::err,
              "[action] Trying to get an action processor of the invalid type {}", type);
        return nullptr;
    }
    const auto& item = items_[type];
    // An empty slot gives null without a log line; only an out-of-range type is logged.
    return item ? item->create(manager, taskManager, listener) : nullptr;
}

}  // namespace velmora
