#pragma once
#include <cstdint>

namespace velmora {

// The SDK's action types. Each number names one operation and one processor class; the
// numbers are part of the SDK's interface and never change.
enum class ActionType : std::int32_t {
    TEST = 0,
    ADD_CONTACT = 1,
    VERIFY_EMAIL = 2,
    FORGOT_PASSWORD = 3,
    CREATE_ACCOUNT = 4,
    CHANGE_PASSWORD = 5,
    RECOVERY_KEY = 6,
    MANAGE_2FA = 7,
    LOGIN = 8,
    GET_NODES = 9,
    GET_ROOT = 10,
    GET_CHILDREN = 11,
    GET_NODE = 12,
    GET_PATH = 13,
    ADD_NODES = 14,
    DELETE_NODE = 15,
    RENAME_NODE = 16,
    MOVE_NODE = 17,
    COPY_NODE = 18,
    CREATE_LINK = 19,
    GET_LINK_INFO = 20,
    USER_INFO = 21,
    ACCOUNT_INFO = 22,
    LOG_EVENT = 23,
    TEST_PROXY = 24,
    SET_PROXY = 25,
    UPLOAD = 26,
    DOWNLOAD = 27,
    DOWNLOAD_ZIP = 28,
    STREAM = 29,
    BACKUP = 30,
    UPLOAD_METADATA = 31,
    DOWNLOAD_METADATA = 32,
    GET_TRANSFERS = 33,
    CLEAR_FINISHED_TRANSFERS = 34,
    CANCEL_TRANSFERS = 35,
    SET_TRANSFER_SPEED_LIMIT = 36,
    GET_TRANSFER_SPEED_LIMIT = 37,
    REGISTER_DEVICE = 38,
    SELECT_DEVICE = 39,
    GET_CURRENT_DEVICE = 40,
    GET_DEVICE = 41,
    GET_DEVICES = 42,
    RENAME_DEVICE = 43,
    DELETE_DEVICE = 44,
    GET_BACKUP = 45,
    GET_BACKUPS = 46,
    CREATE_BACKUP = 47,
    MODIFY_BACKUP = 48,
    RENAME_BACKUP = 49,
    CHANGE_BACKUP_SCHEDULE = 50,
    CHANGE_BACKUP_PATH = 51,
    CHANGE_BACKUP_STATUS = 52,
    DELETE_BACKUP = 53,
    AUTHORIZE_BACKUP = 54,
    GET_SNAPSHOTS = 55,
    GET_NEXT_SNAPSHOTS = 56,
    GET_NEXT_SNAPSHOTS_BY_DEVICE = 57,
    GET_NEXT_SNAPSHOTS_BY_BACKUP = 58,
    GET_NEXT_SNAPSHOTS_BY_ACCOUNT = 59,
    GET_NEXT_SNAPSHOTS_BY_SCHEDULE = 60,
    GET_LAST_SNAPSHOTS = 61,
    GET_LAST_SNAPSHOTS_BY_DEVICE = 62,
    GET_LAST_SNAPSHOTS_BY_BACKUP = 63,
    GET_LAST_SNAPSHOTS_BY_ACCOUNT = 64,
    CREATE_INBOX = 65,
    SET_INBOX_INFO = 66,
    GET_INBOX_INFO = 67,
    LOGIN_LINK = 68,
    SET_RECORD_INFO = 69,
    UPLOAD_TO_RECORD = 70,
    REMOVE_FROM_RECORD = 71,
    GET_RECORD_INFO = 72,
    SET_RECORD_STATUS = 73,
    SUBSCRIPTION_OPTIONS = 74,
    PAYMENT_INFO = 75,
    REMOVE_PAYMENT_METHOD = 76,
    SET_INVOICING_ADDRESS = 77,
    INVOICING_INFO = 78,
    GET_INVOICE = 79,
    SESSION_INFO = 80,
    LOGOUT_LINK = 81,
    CRASH_REPORT = 82,
    UPDATE = 83,
    LOGOUT = 84,
    CURRENT_EMAIL = 85,
    NEW_SESSION = 86,
    DESTROY = 87,
    REFERRALS_INFO = 88,
    BALANCES_INFO = 89,
    COUPONS = 90,
    ADD_PAYMENT_METHOD = 91,
    JOIN_LINK = 92,
    DEFAULT_ACCOUNT = 93,
    REVOKE_ACCOUNT_ACCESS = 94,
    MANAGE_SECRETS = 95,
    MANAGE_CONTACTS = 96,
    MANAGE_OUTBOXES = 97,
    MANAGE_SENT_RECORDS = 98,
    GET_NODE_TREE = 99,
};

inline constexpr std::int32_t kActionTypeCount = 100;

// Whether `type` is one of the numbers above; negative numbers are not.
inline bool isKnownActionType(std::int32_t type) {
    return static_cast<std::uint32_t>(type) < static_cast<std::uint32_t>(kActionTypeCount);
}

// Upper-case name of an action type; "INVALID" for a number outside 0 to 99. Silent: action data
// asks it for every log line.
const char* actionTypeName(std::int32_t type);
inline const char* actionTypeName(ActionType type) {
    return actionTypeName(static_cast<std::int32_t>(type));
}

// The same lookup for callers that are handed a type number from outside (the processor registry):
// an unknown number is logged at error level as a caller's mistake before "INVALID" is returned.
const char* checkedActionTypeName(std::int32_t type);

}  // namespace velmora
