#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/action_type.h"
#include "velmora/error.h"

namespace velmora {

class NodeData;
class TransferData;
class AccountInfoData;
class UserInfoData;
class SessionInfoData;
class PermissionInfoData;
class SubscriptionInfoData;
class PaymentInfoData;
class InvoicingInfoData;
class BalancesInfoData;
class CouponInfoData;

// A shared list of shared records, the shape of every list result of an action.
template <class T>
using SharedList = std::vector<std::shared_ptr<T>>;

using NodeList = SharedList<NodeData>;
using IdList = std::vector<std::int64_t>;
using TextList = std::vector<std::string>;
using ByteVector = std::vector<std::uint8_t>;

inline constexpr int kActionTextCount = 7;

// The value object of one action: what it is, its inputs, its results and its Error. It is
// created by the callback dispatcher as a MutableActionData and handed by shared pointer between
// the caller, the execution manager, the processor, its requests and the listeners.
//
// Threads: the fields are written by one loop at a time, handing the object on by posted tasks.
// The transfer record alone is read and replaced from several loops and is atomic.
//
// Field names. Two vocabularies name the same fields: this class's own (text 1-7, number 1-8,
// mode, key material 1-16, bytes) and the role names that transfer, cache and action code uses.
// The role accessors below and the key_slot table are the single mapping between them:
//
//   role name                          field                  accessor
//   64-bit value 1 (total bytes)       number 4               getValue1 / setValue1
//   64-bit value 2 (bytes done)        number 5               getValue2 / setValue2
//   64-bit value 3                     mode                   getValue3 / setValue3
//   start offset                       number 6               getStartOffset / setStartOffset
//   crypto scheme (8-bit)              number 7 (low 8 bits)  getCryptoScheme / setCryptoScheme
//   file size (also GetNodes levels)   number 8               getFileSize / setFileSize
//   output buffer (streaming reads)    bytes                  getBytes / bytes
//   owning manager                     owning manager         getOwningManager
//   backup finish listener             backup finish listener getListener / setListener
//   byte and key roles                 key material N         key_slot::k... (below)
//
// No operation sets a third spare list or a free-form result text, so the object carries
// neither.
//
// Key material slots: byte vectors that an action fills for the request it builds and that the
// request's result handler fills back. Several roles share a slot; where two of them meet in
// one action, the comment says which one the request reads.
namespace key_slot {
// Request slots of accounts, sessions and secrets.
inline constexpr int kPlainUserKey = 1;         // the master key in clear
inline constexpr int kAccountKey = 2;           // the account key in clear
inline constexpr int kWrappedUserKey = 3;       // the master key wrapped under the password key
inline constexpr int kWrappedAccountKey = 4;    // also the wrapped access key of a join
inline constexpr int kEncryptedAttributes = 5;  // attributes of a rename
inline constexpr int kPlainUserPrivateKey = 6;  // the user's RSA private key in clear
inline constexpr int kPlainKey = 6;             // a secret key already at hand
inline constexpr int kPlainAccountPrivateKey = 7;
inline constexpr int kFingerprintKey = 8;           // the account fingerprint key in clear
inline constexpr int kEncryptedUserPrivateKey = 9;  // also the wrapped secret key of a secret
inline constexpr int kEncryptedAccountPrivateKey = 10;
inline constexpr int kWrappedFingerprintKey = 11;
inline constexpr int kUserPublicKey = 12;  // also a link's public handle
inline constexpr int kAccountPublicKey = 13;
inline constexpr int kPasswordKey = 14;
inline constexpr int kAuthenticationKey = 15;
// Byte roles of cloud, link and transfer actions.
inline constexpr int kKey = 1;          // a record's or transferred node's key
inline constexpr int kKeyBuffer = 1;    // the update action's signing key
inline constexpr int kCrashReport = 1;  // "byte string" of a crash report
inline constexpr int kLinkKey = 2;      // "key" of a link login: decrypts the link node
inline constexpr int kShareKey = 3;
// The child key of deletes and moves. A link login to an inbox produces a child key as well, but
// its request sends only the share key, so that login stores the share key last.
inline constexpr int kChildKey = 3;
inline constexpr int kUploadToken = 3;         // the upload token of a metadata transfer
inline constexpr int kAttributes = 5;          // "attribute bytes"
inline constexpr int kPublicHandle = 12;       // "byte string" of a decoded link handle
inline constexpr int kDownloadPublicKey = 12;  // the public key of a download answer
inline constexpr int kFullHash = 15;           // also carries the link handle of a link login
inline constexpr int kMetadata = 16;           // "metadata bytes"
inline constexpr int kFingerprint = 16;        // the keyed fingerprint of a file
inline constexpr int kCount = 16;
}  // namespace key_slot

class ActionData {
public:
    explicit ActionData(std::int32_t type);
    explicit ActionData(ActionType type) : ActionData(static_cast<std::int32_t>(type)) {}
    ActionData(const ActionData&) = delete;
    ActionData& operator=(const ActionData&) = delete;
    virtual ~ActionData();

    std::int32_t getCallbackNumber() const { return callbackNumber_; }
    std::int32_t getType() const { return type_; }
    // The type's upper-case name, "INVALID" outside 0 to 99 (no log line).
    const char* getTypeName() const { return actionTypeName(type_); }
    std::int32_t getId() const { return id_; }

    // Texts 1 to 7: null when unset; an empty text counts as set.
    const char* getText1() const { return text(1); }
    const char* getText2() const { return text(2); }
    const char* getText3() const { return text(3); }
    const char* getText4() const { return text(4); }
    const char* getText5() const { return text(5); }
    const char* getText6() const { return text(6); }
    const char* getText7() const { return text(7); }
    // Copies, empty when the field is unset.
    std::string getText1String() const { return textString(1); }
    std::string getText2String() const { return textString(2); }
    std::string getText3String() const { return textString(3); }
    std::string getText4String() const { return textString(4); }
    std::string getText5String() const { return textString(5); }
    std::string getText6String() const { return textString(6); }
    std::string getText7String() const { return textString(7); }
    // Index form of the same fields, index 1 to 7.
    const char* text(int index) const;
    std::string textString(int index) const;

    bool isFinished() const { return finished_; }
    bool isProcessed() const { return processed_; }
    Error getError() const { return error_; }
    const char* getErrorName() const { return errorName(error_.getCode()); }

    std::int32_t getNumber1() const { return number1_; }
    std::int32_t getNumber2() const { return number2_; }
    std::int32_t getNumber3() const { return number3_; }
    std::int64_t getNumber4() const { return number4_; }
    std::int64_t getNumber5() const { return number5_; }

    std::uint64_t getNodeId1() const { return nodeId1_; }
    const std::string& getNodeId1Text() const { return nodeId1Text_; }
    std::uint64_t getUserId() const { return userId_; }
    const std::string& getUserIdText() const { return userIdText_; }
    std::uint64_t getNodeId2() const { return nodeId2_; }
    const std::string& getNodeId2Text() const { return nodeId2Text_; }
    std::uint64_t getNodeId3() const { return nodeId3_; }
    const std::string& getNodeId3Text() const { return nodeId3Text_; }

    std::shared_ptr<NodeData> getNode() const { return node_; }
    // Never null: a new empty list when none is set.
    std::shared_ptr<NodeList> getNodes() const;
    // An atomic copy: the transfer processors replace it while status listeners read it.
    std::shared_ptr<TransferData> getTransfer() const { return transfer_.load(); }
    // Output buffer of a streaming read; raw byte results.
    const ByteVector& getBytes() const { return bytes_; }

    std::shared_ptr<IdList> getIdList() const { return idList_; }
    std::shared_ptr<TextList> getTextList() const { return textList_; }
    std::shared_ptr<SharedList<ActionData>> getTransfers() const { return transfers_; }
    std::shared_ptr<SharedList<SubscriptionInfoData>> getSubscriptionOptions() const {
        return subscriptionOptions_;
    }
    std::shared_ptr<PaymentInfoData> getPaymentInfo() const { return paymentInfo_; }
    std::shared_ptr<AccountInfoData> getAccountInfo() const { return accountInfo_; }
    std::shared_ptr<UserInfoData> getUserInfo() const { return userInfo_; }
    std::shared_ptr<InvoicingInfoData> getInvoicingInfo() const { return invoicingInfo_; }
    std::shared_ptr<SharedList<SessionInfoData>> getActiveSessions() const {
        return activeSessions_;
    }
    std::shared_ptr<SharedList<SessionInfoData>> getInactiveSessions() const {
        return inactiveSessions_;
    }
    std::shared_ptr<BalancesInfoData> getBalancesInfo() const { return balancesInfo_; }
    std::shared_ptr<CouponInfoData> getCoupon() const { return coupon_; }
    std::shared_ptr<SharedList<CouponInfoData>> getCoupons() const { return coupons_; }
    std::shared_ptr<SharedList<PermissionInfoData>> getPermissions() const { return permissions_; }
    std::shared_ptr<SharedList<PermissionInfoData>> getUsers() const { return users_; }

    // Role names of the 64-bit numbers (see the table above).
    std::int64_t getValue1() const { return number4_; }
    std::int64_t getValue2() const { return number5_; }

protected:
    std::int32_t callbackNumber_ = 0;
    std::int32_t type_ = 0;
    std::int32_t id_ = 0;
    std::array<std::optional<std::string>, kActionTextCount> texts_;
    bool finished_ = false;
    bool processed_ = false;
    Error error_;
    std::int32_t number1_ = 0;
    std::int32_t number2_ = 0;
    std::int32_t number3_ = 0;
    std::int64_t number4_ = 0;
    std::int64_t number5_ = 0;
    std::uint64_t nodeId1_ = 0;
    std::string nodeId1Text_;
    std::uint64_t userId_ = 0;
    std::string userIdText_;
    std::shared_ptr<NodeData> node_;
    std::shared_ptr<NodeList> nodes_;
    std::uint64_t nodeId2_ = 0;
    std::string nodeId2Text_;
    std::uint64_t nodeId3_ = 0;
    std::string nodeId3Text_;
    std::atomic<std::shared_ptr<TransferData>> transfer_;
    ByteVector bytes_;
    std::shared_ptr<IdList> idList_;
    std::shared_ptr<TextList> textList_;
    std::shared_ptr<SharedList<ActionData>> transfers_;
    std::shared_ptr<SharedList<SubscriptionInfoData>> subscriptionOptions_;
    std::shared_ptr<PaymentInfoData> paymentInfo_;
    std::shared_ptr<AccountInfoData> accountInfo_;
    std::shared_ptr<UserInfoData> userInfo_;
    std::shared_ptr<InvoicingInfoData> invoicingInfo_;
    std::shared_ptr<SharedList<SessionInfoData>> activeSessions_;
    std::shared_ptr<SharedList<SessionInfoData>> inactiveSessions_;
    std::shared_ptr<BalancesInfoData> balancesInfo_;
    std::shared_ptr<CouponInfoData> coupon_;
    std::shared_ptr<SharedList<CouponInfoData>> coupons_;
    std::shared_ptr<SharedList<PermissionInfoData>> permissions_;
    std::shared_ptr<SharedList<PermissionInfoData>> users_;
};

}  // namespace velmora
