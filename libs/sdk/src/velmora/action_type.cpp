/*
 * Turns action type numbers into their upper-case names by indexing a table, so the table's order
 * must match the ActionType enum exactly: entry N names value N. Both lookups check the range
 * before indexing; one falls back to the invalid name silently, the other also logs the bad number
 * at error level.
 */
#include "velmora/action_type.h"

#include <spdlog/spdlog.h>

#include "velmora/error.h"

namespace velmora {

namespace {

// Sized by kActionTypeCount, so an extra name fails to compile while a missing one leaves a null
// entry at the end; a name inserted out of place shifts every later one, so type 9 would then read
// another type's name.
constexpr const char* kActionTypeNames[kActionTypeCount] = {
    "TEST",
    "ADD_CONTACT",
    "VERIFY_EMAIL",
    "FORGOT_PASSWORD",
    "CREATE_ACCOUNT",
    "CHANGE_PASSWORD",
    "RECOVERY_KEY",
    "MANAGE_2FA",
    "LOGIN",
    "GET_NODES",
    "GET_ROOT",
    "GET_CHILDREN",
    "GET_NODE",
    "GET_PATH",
    "ADD_NODES",
    "DELETE_NODE",
    "RENAME_NODE",
    "MOVE_NODE",
    "COPY_NODE",
    "CREATE_LINK",
    "GET_LINK_INFO",
    "USER_INFO",
    "ACCOUNT_INFO",
    "LOG_EVENT",
    "TEST_PROXY",
    "SET_PROXY",
    "UPLOAD",
    "DOWNLOAD",
    "DOWNLOAD_ZIP",
    "STREAM",
    "BACKUP",
    "UPLOAD_METADATA",
    "DOWNLOAD_METADATA",
    "GET_TRANSFERS",
    "CLEAR_FINISHED_TRANSFERS",
    "CANCEL_TRANSFERS",
    "SET_TRANSFER_SPEED_LIMIT",
    "GET_TRANSFER_SPEED_LIMIT",
    "REGISTER_DEVICE",
    "SELECT_DEVICE",
    "GET_CURRENT_DEVICE",
    "GET_DEVICE",
    "GET_DEVICES",
    "RENAME_DEVICE",
    "DELETE_DEVICE",
    "GET_BACKUP",
    "GET_BACKUPS",
    "CREATE_BACKUP",
    "MODIFY_BACKUP",
    "RENAME_BACKUP",
    "CHANGE_BACKUP_SCHEDULE",
    "CHANGE_BACKUP_PATH",
    "CHANGE_BACKUP_STATUS",
    "DELETE_BACKUP",
    "AUTHORIZE_BACKUP",
    "GET_SNAPSHOTS",
    "GET_NEXT_SNAPSHOTS",
    "GET_NEXT_SNAPSHOTS_BY_DEVICE",
    "GET_NEXT_SNAPSHOTS_BY_BACKUP",
    "GET_NEXT_SNAPSHOTS_BY_ACCOUNT",
    "GET_NEXT_SNAPSHOTS_BY_SCHEDULE",
    "GET_LAST_SNAPSHOTS",
    "GET_LAST_SNAPSHOTS_BY_DEVICE",
    "GET_LAST_SNAPSHOTS_BY_BACKUP",
    "GET_LAST_SNAPSHOTS_BY_ACCOUNT",
    "CREATE_INBOX",
    "SET_INBOX_INFO",
    "GET_INBOX_INFO",
    "LOGIN_LINK",
    "SET_RECORD_INFO",
    "UPLOAD_TO_RECORD",
    "REMOVE_FROM_RECORD",
    "GET_RECORD_INFO",
    "SET_RECORD_STATUS",
    "SUBSCRIPTION_OPTIONS",
    "PAYMENT_INFO",
    "REMOVE_PAYMENT_METHOD",
    "SET_INVOICING_ADDRESS",
    "INVOICING_INFO",
    "GET_INVOICE",
    "SESSION_INFO",
    "LOGOUT_LINK",
    "CRASH_REPORT",
    "UPDATE",
    "LOGOUT",
    "CURRENT_EMAIL",
    "NEW_SESSION",
    "DESTROY",
    "REFERRALS_INFO",
    "BALANCES_INFO",
    "COUPONS",
    "ADD_PAYMENT_METHOD",
    "JOIN_LINK",
    "DEFAULT_ACCOUNT",
    "REVOKE_ACCOUNT_ACCESS",
    "MANAGE_SECRETS",
    "MANAGE_CONTACTS",
    "MANAGE_OUTBOXES",
    "MANAGE_SENT_RECORDS",
    "GET_NODE_TREE",
};

}  // namespace

const char* actionTypeName(std::int32_t type) {
    // The range check compares as unsigned, so a negative type such as -1 becomes a huge value and
    // falls outside 0 to 99; the table is indexed only for known types.
    return isKnownActionType(type) ? kActionTypeNames[type] : kInvalidName;
}

const char* checkedActionTypeName(std::int32_t type) {
    if (!isKnownActionType(type)) {
        // Logged because the number came from a caller: checkedActionTypeName(100) writes this
        // line and returns the invalid name.
        spdlog::error("[action] Trying to get the name of an invalid action processor type: {}",
                      type);
        return kInvalidName;
    }
    return kActionTypeNames[type];
}

}  // namespace velmora
