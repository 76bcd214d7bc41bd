#pragma once
#include <span>
#include <string_view>

#include "request/wire_schema.h"

namespace velmora {

// Every request class of the system, in catalogue order.
enum class RequestKind {
    GetEvents,
    GetStatus,
    Update,
    CrashReport,
    LogEvent,
    CreateLink,
    Destroy,
    OfflineLogout,
    AddNodes,
    DeleteNode,
    MoveNode,
    RenameNode,
    RewriteKeys,
    NewSecret,
    OpenSecret,
    UpdateSecret,
    LoginLink,
    LogoutLink,
    RecordInfo,
    GetNodes,
    GetNodeByFingerprint,
    Login,
    Logout,
    NewSession,
    SessionInfo,
    CreateAccount,
    ForgotPassword,
    ChangePassword,
    VerifyEmail,
    Manage2fa,
    AccountInfo,
    UserInfo,
    Download,
    Upload,
    AddMetadata,
    TransferMetadata,
    AddContact,
    CheckJoinLink,
    CreateJoinLink,
    JoinAccount,
    ReferralsInfo,
    RevokeAccountAccess,
    SetDefaultAccount,
    AddPaymentMethod,
    BalancesInfo,
    CreateCoupon,
    DeleteCoupon,
    GetCoupons,
    GetInvoice,
    InvoicingInfo,
    PaymentInfo,
    RemovePaymentMethod,
    SetInvoicingAddress,
    SetSubscription,
    SubscriptionOptions,
    Test,
};
// One request class: its C++ name, its plain name (used in every log line about it) and its
// message and response tables. The local requests (Destroy, OfflineLogout) never reach the
// server and have neither.
struct RequestWire {
    RequestKind kind;
    std::string_view className;
    std::string_view typeName;
    const WireSchema* message;
    const WireSchema* response;
};

// The request classes, one row per `RequestKind`, in its order.
std::span<const RequestWire> requestCatalogue();
const RequestWire& requestWire(RequestKind kind);

// Every root table of the protocol: the messages and responses of the catalogue and the two
// metadata pairs that no request uses ("DOMM"/"DOMR", "UPMM"/"UPMR").
std::span<const WireSchema> wireSchemas();

}  // namespace velmora
