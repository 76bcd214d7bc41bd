/*
 * Builds, at compile time, the tables that tie each request kind to the generated root tables it
 * sends and receives. The wire helper turns one generated table type and its identifier function
 * into a WireSchema. That schema holds the table name, its four-character identifier, a type-table
 * accessor and two verifier entry points. kSchemas lists those schemas as message/response pairs.
 * kRequests has one row per RequestKind and points into kSchemas by index. Both arrays sit in an
 * anonymous namespace, and the three exported functions only hand out views or references into
 * them, so nothing is built or freed at run time.
 */
#include "request/request_catalogue.h"

#include "AccountInfoMessage_generated.h"
#include "AccountInfoResponse_generated.h"
#include "AddContactMessage_generated.h"
#include "AddContactResponse_generated.h"
#include "AddMetadataMessage_generated.h"
#include "AddMetadataResponse_generated.h"
#include "AddNodesMessage_generated.h"
#include "AddNodesResponse_generated.h"
#include "AddPaymentMethodMessage_generated.h"
#include "AddPaymentMethodResponse_generated.h"
#include "BalanceInfoMessage_generated.h"
#include "BalanceInfoResponse_generated.h"
#include "ChangePasswordMessage_generated.h"
#include "ChangePasswordResponse_generated.h"
#include "CheckJoinLinkMessage_generated.h"
#include "CheckJoinLinkResponse_generated.h"
#include "CrashReportMessage_generated.h"
#include "CrashReportResponse_generated.h"
#include "CreateAccountMessage_generated.h"
#include "CreateAccountResponse_generated.h"
#include "CreateJoinLinkMessage_generated.h"
#include "CreateJoinLinkResponse_generated.h"
#include "CreateLinkMessage_generated.h"
#include "CreateLinkResponse_generated.h"
#include "DeleteCouponMessage_generated.h"
#include "DeleteCouponResponse_generated.h"
#include "DeleteNodeMessage_generated.h"
#include "DeleteNodeResponse_generated.h"
#include "DownloadMessage_generated.h"
#include "DownloadMetadataMessage_generated.h"
#include "DownloadMetadataResponse_generated.h"
#include "DownloadResponse_generated.h"
#include "ForgotPasswordMessage_generated.h"
#include "ForgotPasswordResponse_generated.h"
#include "GenerateCouponMessage_generated.h"
#include "GenerateCouponResponse_generated.h"
#include "GetCouponsMessage_generated.h"
#include "GetCouponsResponse_generated.h"
#include "GetEventsMessage_generated.h"
#include "GetEventsResponse_generated.h"
#include "GetInvoiceMessage_generated.h"
#include "GetInvoiceResponse_generated.h"
#include "GetNodeByFingerprintMessage_generated.h"
#include "GetNodeByFingerprintResponse_generated.h"
#include "GetNodesMessage_generated.h"
#include "GetNodesResponse_generated.h"
#include "GetStatusMessage_generated.h"
#include "GetStatusResponse_generated.h"
#include "InvoicingInfoMessage_generated.h"
#include "InvoicingInfoResponse_generated.h"
#include "JoinAccountMessage_generated.h"
#include "JoinAccountResponse_generated.h"
#include "LogEventMessage_generated.h"
#include "LogEventResponse_generated.h"
#include "LoginLinkMessage_generated.h"
#include "LoginLinkResponse_generated.h"
#include "LoginMessage_generated.h"
#include "LoginResponse_generated.h"
#include "LogoutLinkMessage_generated.h"
#include "LogoutLinkResponse_generated.h"
#include "LogoutMessage_generated.h"
#include "LogoutResponse_generated.h"
#include "Manage2faMessage_generated.h"
#include "Manage2faResponse_generated.h"
#include "MoveNodeMessage_generated.h"
#include "MoveNodeResponse_generated.h"
#include "NewSecretMessage_generated.h"
#include "NewSecretResponse_generated.h"
#include "NewSessionMessage_generated.h"
#include "NewSessionResponse_generated.h"
#include "OpenSecretMessage_generated.h"
#include "OpenSecretResponse_generated.h"
#include "PaymentInfoMessage_generated.h"
#include "PaymentInfoResponse_generated.h"
#include "RecordInfoMessage_generated.h"
#include "RecordInfoResponse_generated.h"
#include "ReferralsInfoMessage_generated.h"
#include "ReferralsInfoResponse_generated.h"
#include "RemovePaymentMethodMessage_generated.h"
#include "RemovePaymentMethodResponse_generated.h"
#include "RenameNodeMessage_generated.h"
#include "RenameNodeResponse_generated.h"
#include "RevokeAccountAccessMessage_generated.h"
#include "RevokeAccountAccessResponse_generated.h"
#include "RewriteKeysMessage_generated.h"
#include "RewriteKeysResponse_generated.h"
#include "SessionInfoMessage_generated.h"
#include "SessionInfoResponse_generated.h"
#include "SetDefaultAccountMessage_generated.h"
#include "SetDefaultAccountResponse_generated.h"
#include "SetInvoicingAddressMessage_generated.h"
#include "SetInvoicingAddressResponse_generated.h"
#include "SetSubscriptionMessage_generated.h"
#include "SetSubscriptionResponse_generated.h"
#include "SubscriptionOptionsMessage_generated.h"
#include "SubscriptionOptionsResponse_generated.h"
#include "TestMessage_generated.h"
#include "TestResponse_generated.h"
#include "TransferMetadataMessage_generated.h"
#include "TransferMetadataResponse_generated.h"
#include "UpdateMessage_generated.h"
#include "UpdateResponse_generated.h"
#include "UpdateSecretMessage_generated.h"
#include "UpdateSecretResponse_generated.h"
#include "UploadMessage_generated.h"
#include "UploadMetadataMessage_generated.h"
#include "UploadMetadataResponse_generated.h"
#include "UploadResponse_generated.h"
#include "UserInfoMessage_generated.h"
#include "UserInfoResponse_generated.h"
#include "VerifyEmailMessage_generated.h"
#include "VerifyEmailResponse_generated.h"

namespace velmora {
namespace {

// The identifier is repeated as a literal so that the tables are constant-initialised; the
// verifier checks against the generated one, so a mismatch fails every verification.
template <class Table, const char* (*Identifier)()>
constexpr WireSchema wire(std::string_view table, std::string_view identifier) {
    // Every field is either a constant or the address of a function template instantiation, which
    // lets the returned WireSchema be used in a constant expression. Table selects the generated
    // type that typeTable and verifyFramed are instantiated for, and Identifier is passed on to
    // verifyFramed. The two verifier pointers differ only in the last template argument: true for
    // the first and false for the second. Callers pick one through the corresponding WireSchema
    // field.
    return WireSchema{table, identifier, &wire_detail::typeTable<Table>,
                      &wire_detail::verifyFramed<Table, Identifier, true>,
                      &wire_detail::verifyFramed<Table, Identifier, false>};
}

// Entries come in message/response pairs at even and odd indices. They follow the order of the
// RequestKind values that exchange anything with the server: GetEvents is 0 and 1, and AddNodes,
// the first kind after the two local ones, is 12 and 13. kRequests refers to entries by these
// positions. Inserting or removing an entry anywhere but the end therefore shifts every later
// reference onto another table's schema, while appending at the end keeps all existing references
// valid. The last four entries, indices 108 to 111, are referenced by no row of kRequests and are
// reachable only through wireSchemas().
constexpr WireSchema kSchemas[] = {
    wire<GetEventsMessage, GetEventsMessageIdentifier>("GetEventsMessage", "GEEM"),
    wire<GetEventsResponse, GetEventsResponseIdentifier>("GetEventsResponse", "GEER"),
    wire<GetStatusMessage, GetStatusMessageIdentifier>("GetStatusMessage", "GESM"),
    wire<GetStatusResponse, GetStatusResponseIdentifier>("GetStatusResponse", "GESR"),
    wire<UpdateMessage, UpdateMessageIdentifier>("UpdateMessage", "UPDM"),
    wire<UpdateResponse, UpdateResponseIdentifier>("UpdateResponse", "UPDR"),
    wire<CrashReportMessage, CrashReportMessageIdentifier>("CrashReportMessage", "CRRM"),
    wire<CrashReportResponse, CrashReportResponseIdentifier>("CrashReportResponse", "CRRR"),
    wire<LogEventMessage, LogEventMessageIdentifier>("LogEventMessage", "LOEM"),
    wire<LogEventResponse, LogEventResponseIdentifier>("LogEventResponse", "LOER"),
    wire<CreateLinkMessage, CreateLinkMessageIdentifier>("CreateLinkMessage", "CRLM"),
    wire<CreateLinkResponse, CreateLinkResponseIdentifier>("CreateLinkResponse", "CRLR"),
    wire<AddNodesMessage, AddNodesMessageIdentifier>("AddNodesMessage", "ADNM"),
    wire<AddNodesResponse, AddNodesResponseIdentifier>("AddNodesResponse", "ADNR"),
    wire<DeleteNodeMessage, DeleteNodeMessageIdentifier>("DeleteNodeMessage", "DENM"),
    wire<DeleteNodeResponse, DeleteNodeResponseIdentifier>("DeleteNodeResponse", "DENR"),
    wire<MoveNodeMessage, MoveNodeMessageIdentifier>("MoveNodeMessage", "MONM"),
    wire<MoveNodeResponse, MoveNodeResponseIdentifier>("MoveNodeResponse", "MONR"),
    wire<RenameNodeMessage, RenameNodeMessageIdentifier>("RenameNodeMessage", "RENM"),
    wire<RenameNodeResponse, RenameNodeResponseIdentifier>("RenameNodeResponse", "RENR"),
    wire<RewriteKeysMessage, RewriteKeysMessageIdentifier>("RewriteKeysMessage", "REKM"),
    wire<RewriteKeysResponse, RewriteKeysResponseIdentifier>("RewriteKeysResponse", "REKR"),
    wire<NewSecretMessage, NewSecretMessageIdentifier>("NewSecretMessage", "NSEM"),
    wire<NewSecretResponse, NewSecretResponseIdentifier>("NewSecretResponse", "NSER"),
    wire<OpenSecretMessage, OpenSecretMessageIdentifier>("OpenSecretMessage", "OSEM"),
    wire<OpenSecretResponse, OpenSecretResponseIdentifier>("OpenSecretResponse", "OSER"),
    wire<UpdateSecretMessage, UpdateSecretMessageIdentifier>("UpdateSecretMessage", "USEM"),
    wire<UpdateSecretResponse, UpdateSecretResponseIdentifier>("UpdateSecretResponse", "USER"),
    wire<LoginLinkMessage, LoginLinkMessageIdentifier>("LoginLinkMessage", "LILM"),
    wire<LoginLinkResponse, LoginLinkResponseIdentifier>("LoginLinkResponse", "LILR"),
    wire<LogoutLinkMessage, LogoutLinkMessageIdentifier>("LogoutLinkMessage", "LOLM"),
    wire<LogoutLinkResponse, LogoutLinkResponseIdentifier>("LogoutLinkResponse", "LOLR"),
    wire<RecordInfoMessage, RecordInfoMessageIdentifier>("RecordInfoMessage", "REIM"),
    wire<RecordInfoResponse, RecordInfoResponseIdentifier>("RecordInfoResponse", "REIR"),
    wire<GetNodesMessage, GetNodesMessageIdentifier>("GetNodesMessage", "GENM"),
    wire<GetNodesResponse, GetNodesResponseIdentifier>("GetNodesResponse", "GENR"),
    wire<GetNodeByFingerprintMessage, GetNodeByFingerprintMessageIdentifier>("GetNodeByFingerprintMessage", "GNFM"),
    wire<GetNodeByFingerprintResponse, GetNodeByFingerprintResponseIdentifier>("GetNodeByFingerprintResponse", "GNFR"),
    wire<LoginMessage, LoginMessageIdentifier>("LoginMessage", "LOIM"),
    wire<LoginResponse, LoginResponseIdentifier>("LoginResponse", "LOIR"),
    wire<LogoutMessage, LogoutMessageIdentifier>("LogoutMessage", "LOOM"),
    wire<LogoutResponse, LogoutResponseIdentifier>("LogoutResponse", "LOOR"),
    wire<NewSessionMessage, NewSessionMessageIdentifier>("NewSessionMessage", "NESM"),
    wire<NewSessionResponse, NewSessionResponseIdentifier>("NewSessionResponse", "NESR"),
    wire<SessionInfoMessage, SessionInfoMessageIdentifier>("SessionInfoMessage", "SEIM"),
    wire<SessionInfoResponse, SessionInfoResponseIdentifier>("SessionInfoResponse", "SEIR"),
    wire<CreateAccountMessage, CreateAccountMessageIdentifier>("CreateAccountMessage", "CRAM"),
    wire<CreateAccountResponse, CreateAccountResponseIdentifier>("CreateAccountResponse", "CRAR"),
    wire<ForgotPasswordMessage, ForgotPasswordMessageIdentifier>("ForgotPasswordMessage", "FOPM"),
    wire<ForgotPasswordResponse, ForgotPasswordResponseIdentifier>("ForgotPasswordResponse", "FOPR"),
    wire<ChangePasswordMessage, ChangePasswordMessageIdentifier>("ChangePasswordMessage", "CHPM"),
    wire<ChangePasswordResponse, ChangePasswordResponseIdentifier>("ChangePasswordResponse", "CHPR"),
    wire<VerifyEmailMessage, VerifyEmailMessageIdentifier>("VerifyEmailMessage", "VEEM"),
    wire<VerifyEmailResponse, VerifyEmailResponseIdentifier>("VerifyEmailResponse", "VEER"),
    wire<Manage2faMessage, Manage2faMessageIdentifier>("Manage2faMessage", "MA2M"),
    wire<Manage2faResponse, Manage2faResponseIdentifier>("Manage2faResponse", "MA2R"),
    wire<AccountInfoMessage, AccountInfoMessageIdentifier>("AccountInfoMessage", "ACIM"),
    wire<AccountInfoResponse, AccountInfoResponseIdentifier>("AccountInfoResponse", "ACIR"),
    wire<UserInfoMessage, UserInfoMessageIdentifier>("UserInfoMessage", "USIM"),
    wire<UserInfoResponse, UserInfoResponseIdentifier>("UserInfoResponse", "USIR"),
    wire<DownloadMessage, DownloadMessageIdentifier>("DownloadMessage", "DOWM"),
    wire<DownloadResponse, DownloadResponseIdentifier>("DownloadResponse", "DOWR"),
    wire<UploadMessage, UploadMessageIdentifier>("UploadMessage", "UPLM"),
    wire<UploadResponse, UploadResponseIdentifier>("UploadResponse", "UPLR"),
    wire<AddMetadataMessage, AddMetadataMessageIdentifier>("AddMetadataMessage", "ADMM"),
    wire<AddMetadataResponse, AddMetadataResponseIdentifier>("AddMetadataResponse", "ADMR"),
    wire<TransferMetadataMessage, TransferMetadataMessageIdentifier>("TransferMetadataMessage", "TRMM"),
    wire<TransferMetadataResponse, TransferMetadataResponseIdentifier>("TransferMetadataResponse", "TRMR"),
    wire<AddContactMessage, AddContactMessageIdentifier>("AddContactMessage", "ADCM"),
    wire<AddContactResponse, AddContactResponseIdentifier>("AddContactResponse", "ADCR"),
    wire<CheckJoinLinkMessage, CheckJoinLinkMessageIdentifier>("CheckJoinLinkMessage", "CHJM"),
    wire<CheckJoinLinkResponse, CheckJoinLinkResponseIdentifier>("CheckJoinLinkResponse", "CHJR"),
    wire<CreateJoinLinkMessage, CreateJoinLinkMessageIdentifier>("CreateJoinLinkMessage", "CJLM"),
    wire<CreateJoinLinkResponse, CreateJoinLinkResponseIdentifier>("CreateJoinLinkResponse", "CJLR"),
    wire<JoinAccountMessage, JoinAccountMessageIdentifier>("JoinAccountMessage", "JOAM"),
    wire<JoinAccountResponse, JoinAccountResponseIdentifier>("JoinAccountResponse", "JOAR"),
    wire<ReferralsInfoMessage, ReferralsInfoMessageIdentifier>("ReferralsInfoMessage", "RFIM"),
    wire<ReferralsInfoResponse, ReferralsInfoResponseIdentifier>("ReferralsInfoResponse", "RFIR"),
    wire<RevokeAccountAccessMessage, RevokeAccountAccessMessageIdentifier>("RevokeAccountAccessMessage", "RAAM"),
    wire<RevokeAccountAccessResponse, RevokeAccountAccessResponseIdentifier>("RevokeAccountAccessResponse", "RAAR"),
    wire<SetDefaultAccountMessage, SetDefaultAccountMessageIdentifier>("SetDefaultAccountMessage", "SDAM"),
    wire<SetDefaultAccountResponse, SetDefaultAccountResponseIdentifier>("SetDefaultAccountResponse", "SDAR"),
    wire<AddPaymentMethodMessage, AddPaymentMethodMessageIdentifier>("AddPaymentMethodMessage", "ADPM"),
    wire<AddPaymentMethodResponse, AddPaymentMethodResponseIdentifier>("AddPaymentMethodResponse", "ADPR"),
    wire<BalanceInfoMessage, BalanceInfoMessageIdentifier>("BalanceInfoMessage", "BAIM"),
    wire<BalanceInfoResponse, BalanceInfoResponseIdentifier>("BalanceInfoResponse", "BAIR"),
    wire<GenerateCouponMessage, GenerateCouponMessageIdentifier>("GenerateCouponMessage", "CRCM"),
    wire<GenerateCouponResponse, GenerateCouponResponseIdentifier>("GenerateCouponResponse", "CRCR"),
    wire<DeleteCouponMessage, DeleteCouponMessageIdentifier>("DeleteCouponMessage", "DECM"),
    wire<DeleteCouponResponse, DeleteCouponResponseIdentifier>("DeleteCouponResponse", "DECR"),
    wire<GetCouponsMessage, GetCouponsMessageIdentifier>("GetCouponsMessage", "GECM"),
    wire<GetCouponsResponse, GetCouponsResponseIdentifier>("GetCouponsResponse", "GECM"),
    wire<GetInvoiceMessage, GetInvoiceMessageIdentifier>("GetInvoiceMessage", "GINM"),
    wire<GetInvoiceResponse, GetInvoiceResponseIdentifier>("GetInvoiceResponse", "GINR"),
    wire<InvoicingInfoMessage, InvoicingInfoMessageIdentifier>("InvoicingInfoMessage", "INIM"),
    wire<InvoicingInfoResponse, InvoicingInfoResponseIdentifier>("InvoicingInfoResponse", "INIR"),
    wire<PaymentInfoMessage, PaymentInfoMessageIdentifier>("PaymentInfoMessage", "PAIM"),
    wire<PaymentInfoResponse, PaymentInfoResponseIdentifier>("PaymentInfoResponse", "PAIR"),
    wire<RemovePaymentMethodMessage, RemovePaymentMethodMessageIdentifier>("RemovePaymentMethodMessage", "RPMM"),
    wire<RemovePaymentMethodResponse, RemovePaymentMethodResponseIdentifier>("RemovePaymentMethodResponse", "RPMR"),
    wire<SetInvoicingAddressMessage, SetInvoicingAddressMessageIdentifier>("SetInvoicingAddressMessage", "SIAM"),
    wire<SetInvoicingAddressResponse, SetInvoicingAddressResponseIdentifier>("SetInvoicingAddressResponse", "SIAR"),
    wire<SetSubscriptionMessage, SetSubscriptionMessageIdentifier>("SetSubscriptionMessage", "SSUM"),
    wire<SetSubscriptionResponse, SetSubscriptionResponseIdentifier>("SetSubscriptionResponse", "SSUR"),
    wire<SubscriptionOptionsMessage, SubscriptionOptionsMessageIdentifier>("SubscriptionOptionsMessage", "SUOM"),
    wire<SubscriptionOptionsResponse, SubscriptionOptionsResponseIdentifier>("SubscriptionOptionsResponse", "SUOR"),
    wire<TestMessage, TestMessageIdentifier>("TestMessage", "TESM"),
    wire<TestResponse, TestResponseIdentifier>("TestResponse", "TESR"),
    wire<DownloadMetadataMessage, DownloadMetadataMessageIdentifier>("DownloadMetadataMessage", "DOMM"),
    wire<DownloadMetadataResponse, DownloadMetadataResponseIdentifier>("DownloadMetadataResponse", "DOMR"),
    wire<UploadMetadataMessage, UploadMetadataMessageIdentifier>("UploadMetadataMessage", "UPMM"),
    wire<UploadMetadataResponse, UploadMetadataResponseIdentifier>("UploadMetadataResponse", "UPMR"),
};

// Row n must carry RequestKind n, because requestWire finds a row by the enum's numeric value
// rather than by searching. The schema index is not simply twice the kind. Destroy (6) and
// OfflineLogout (7) take no schemas, so from AddNodes (8) onward a kind k uses kSchemas[2*(k-2)]
// and kSchemas[2*(k-2)+1]; for example, Test (55) uses 106 and 107. typeName follows the table
// names rather than className, so the CreateCoupon row logs as GenerateCoupon and BalancesInfo as
// BalanceInfo. Taking element addresses here is a valid constant initializer because kSchemas has
// static storage.
constexpr RequestWire kRequests[] = {
    {RequestKind::GetEvents, "GetEventsRequest", "GetEvents", &kSchemas[0], &kSchemas[1]},
    {RequestKind::GetStatus, "GetStatusRequest", "GetStatus", &kSchemas[2], &kSchemas[3]},
    {RequestKind::Update, "UpdateRequest", "Update", &kSchemas[4], &kSchemas[5]},
    {RequestKind::CrashReport, "CrashReportRequest", "CrashReport", &kSchemas[6], &kSchemas[7]},
    {RequestKind::LogEvent, "LogEventRequest", "LogEvent", &kSchemas[8], &kSchemas[9]},
    {RequestKind::CreateLink, "CreateLinkRequest", "CreateLink", &kSchemas[10], &kSchemas[11]},
    {RequestKind::Destroy, "DestroyRequest", "Destroy", nullptr, nullptr},
    {RequestKind::OfflineLogout, "OfflineLogoutRequest", "OfflineLogout", nullptr, nullptr},
    {RequestKind::AddNodes, "AddNodesRequest", "AddNodes", &kSchemas[12], &kSchemas[13]},
    {RequestKind::DeleteNode, "DeleteNodeRequest", "DeleteNode", &kSchemas[14], &kSchemas[15]},
    {RequestKind::MoveNode, "MoveNodeRequest", "MoveNode", &kSchemas[16], &kSchemas[17]},
    {RequestKind::RenameNode, "RenameNodeRequest", "RenameNode", &kSchemas[18], &kSchemas[19]},
    {RequestKind::RewriteKeys, "RewriteKeysRequest", "RewriteKeys", &kSchemas[20], &kSchemas[21]},
    {RequestKind::NewSecret, "NewSecretRequest", "NewSecret", &kSchemas[22], &kSchemas[23]},
    {RequestKind::OpenSecret, "OpenSecretRequest", "OpenSecret", &kSchemas[24], &kSchemas[25]},
    {RequestKind::UpdateSecret, "UpdateSecretRequest", "UpdateSecret", &kSchemas[26], &kSchemas[27]},
    {RequestKind::LoginLink, "LoginLinkRequest", "LoginLink", &kSchemas[28], &kSchemas[29]},
    {RequestKind::LogoutLink, "LogoutLinkRequest", "LogoutLink", &kSchemas[30], &kSchemas[31]},
    {RequestKind::RecordInfo, "RecordInfoRequest", "RecordInfo", &kSchemas[32], &kSchemas[33]},
    {RequestKind::GetNodes, "GetNodesRequest", "GetNodes", &kSchemas[34], &kSchemas[35]},
    {RequestKind::GetNodeByFingerprint, "GetNodeByFingerprintRequest", "GetNodeByFingerprint", &kSchemas[36], &kSchemas[37]},
    {RequestKind::Login, "LoginRequest", "Login", &kSchemas[38], &kSchemas[39]},
    {RequestKind::Logout, "LogoutRequest", "Logout", &kSchemas[40], &kSchemas[41]},
    {RequestKind::NewSession, "NewSessionRequest", "NewSession", &kSchemas[42], &kSchemas[43]},
    {RequestKind::SessionInfo, "SessionInfoRequest", "SessionInfo", &kSchemas[44], &kSchemas[45]},
    {RequestKind::CreateAccount, "CreateAccountRequest", "CreateAccount", &kSchemas[46], &kSchemas[47]},
    {RequestKind::ForgotPassword, "ForgotPasswordRequest", "ForgotPassword", &kSchemas[48], &kSchemas[49]},
    {RequestKind::ChangePassword, "ChangePasswordRequest", "ChangePassword", &kSchemas[50], &kSchemas[51]},
    {RequestKind::VerifyEmail, "VerifyEmailRequest", "VerifyEmail", &kSchemas[52], &kSchemas[53]},
    {RequestKind::Manage2fa, "Manage2faRequest", "Manage2fa", &kSchemas[54], &kSchemas[55]},
    {RequestKind::AccountInfo, "AccountInfoRequest", "AccountInfo", &kSchemas[56], &kSchemas[57]},
    {RequestKind::UserInfo, "UserInfoRequest", "UserInfo", &kSchemas[58], &kSchemas[59]},
    {RequestKind::Download, "DownloadRequest", "Download", &kSchemas[60], &kSchemas[61]},
    {RequestKind::Upload, "UploadRequest", "Upload", &kSchemas[62], &kSchemas[63]},
    {RequestKind::AddMetadata, "AddMetadataRequest", "AddMetadata", &kSchemas[64], &kSchemas[65]},
    {RequestKind::TransferMetadata, "TransferMetadataRequest", "TransferMetadata", &kSchemas[66], &kSchemas[67]},
    {RequestKind::AddContact, "AddContactRequest", "AddContact", &kSchemas[68], &kSchemas[69]},
    {RequestKind::CheckJoinLink, "CheckJoinLinkRequest", "CheckJoinLink", &kSchemas[70], &kSchemas[71]},
    {RequestKind::CreateJoinLink, "CreateJoinLinkRequest", "CreateJoinLink", &kSchemas[72], &kSchemas[73]},
    {RequestKind::JoinAccount, "JoinAccountRequest", "JoinAccount", &kSchemas[74], &kSchemas[75]},
    {RequestKind::ReferralsInfo, "ReferralsInfoRequest", "ReferralsInfo", &kSchemas[76], &kSchemas[77]},
    {RequestKind::RevokeAccountAccess, "RevokeAccountAccessRequest", "RevokeAccountAccess", &kSchemas[78], &kSchemas[79]},
    {RequestKind::SetDefaultAccount, "SetDefaultAccountRequest", "SetDefaultAccount", &kSchemas[80], &kSchemas[81]},
    {RequestKind::AddPaymentMethod, "AddPaymentMethodRequest", "AddPaymentMethod", &kSchemas[82], &kSchemas[83]},
    {RequestKind::BalancesInfo, "BalancesInfoRequest", "BalanceInfo", &kSchemas[84], &kSchemas[85]},
    {RequestKind::CreateCoupon, "CreateCouponRequest", "GenerateCoupon", &kSchemas[86], &kSchemas[87]},
    {RequestKind::DeleteCoupon, "DeleteCouponRequest", "DeleteCoupon", &kSchemas[88], &kSchemas[89]},
    {RequestKind::GetCoupons, "GetCouponsRequest", "GetCoupons", &kSchemas[90], &kSchemas[91]},
    {RequestKind::GetInvoice, "GetInvoiceRequest", "GetInvoice", &kSchemas[92], &kSchemas[93]},
    {RequestKind::InvoicingInfo, "InvoicingInfoRequest", "InvoicingInfo", &kSchemas[94], &kSchemas[95]},
    {RequestKind::PaymentInfo, "PaymentInfoRequest", "PaymentInfo", &kSchemas[96], &kSchemas[97]},
    {RequestKind::RemovePaymentMethod, "RemovePaymentMethodRequest", "RemovePaymentMethod", &kSchemas[98], &kSchemas[99]},
    {RequestKind::SetInvoicingAddress, "SetInvoicingAddressRequest", "SetInvoicingAddress", &kSchemas[100], &kSchemas[101]},
    {RequestKind::SetSubscription, "SetSubscriptionRequest", "SetSubscription", &kSchemas[102], &kSchemas[103]},
    {RequestKind::SubscriptionOptions, "SubscriptionOptionsRequest", "SubscriptionOptions", &kSchemas[104], &kSchemas[105]},
    {RequestKind::Test, "TestRequest", "Test", &kSchemas[106], &kSchemas[107]},
};

}  // namespace

// The span covers all 56 rows of kRequests in RequestKind order and views the static array itself.
// It therefore stays valid for the whole run, and callers own nothing through it. The rows for
// Destroy and OfflineLogout have null message and response pointers, so code walking the span has
// to check both pointers before dereferencing them.
std::span<const RequestWire> requestCatalogue() { return kRequests; }

// Looks the row up by the enum's numeric value, with no search and no range check. The result is
// correct only while each row sits at its own kind's position, and kind must be one of the enum's
// named values. For example, RequestKind::AddNodes is 8, which selects kRequests[8], whose message
// and response are kSchemas[12] and kSchemas[13]. The reference points into static storage and
// stays valid for the program's lifetime.
const RequestWire& requestWire(RequestKind kind) { return kRequests[static_cast<size_t>(kind)]; }

// Returns all 112 entries of kSchemas, not only the 108 that kRequests points at. A pass over it
// therefore also reaches the four trailing metadata schemas that no request row uses. Like
// requestCatalogue, it views a static array, so the span stays valid for the whole run, and the
// positions in it match the indices used in kRequests.
std::span<const WireSchema> wireSchemas() { return kSchemas; }

}  // namespace velmora
