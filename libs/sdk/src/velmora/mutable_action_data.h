#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/action_data.h"

namespace velmora {

class ActionListener;

// The writable action data, with the working fields that processors fill while an action runs.
// Setters replace a field; texts and byte strings are stored as copies. Same threading rule as
// ActionData: one loop at a time.
class MutableActionData : public ActionData {
public:
    explicit MutableActionData(std::int32_t type) : ActionData(type) {}
    explicit MutableActionData(ActionType type) : ActionData(type) {}
    ~MutableActionData() override;

    void setCallbackNumber(std::int32_t number) { callbackNumber_ = number; }
    void setId(std::int32_t id) { id_ = id; }

    // Texts 1 to 7; a text may be cleared back to unset.
    void setText1(std::string_view text) { setText(1, text); }
    void setText2(std::string_view text) { setText(2, text); }
    void setText3(std::string_view text) { setText(3, text); }
    void setText4(std::string_view text) { setText(4, text); }
    void setText5(std::string_view text) { setText(5, text); }
    void setText6(std::string_view text) { setText(6, text); }
    void setText7(std::string_view text) { setText(7, text); }
    void setText(int index, std::string_view text);
    void clearText(int index);

    // The flags only ever go from false to true.
    void setFinished() { finished_ = true; }
    void setProcessed() { processed_ = true; }
    // Stores the code of the given Error and nothing else.
    void setError(const Error& error) { error_ = Error(error.getCode()); }

    void setNumber1(std::int32_t value) { number1_ = value; }
    void setNumber2(std::int32_t value) { number2_ = value; }
    void setNumber3(std::int32_t value) { number3_ = value; }
    void setNumber4(std::int64_t value) { number4_ = value; }
    void setNumber5(std::int64_t value) { number5_ = value; }

    // Setting an id always rewrites its handle text.
    void setNodeId1(std::uint64_t id);
    void setUserId(std::uint64_t id);
    void setNodeId2(std::uint64_t id);
    void setNodeId3(std::uint64_t id);
    // Stores the handle text and writes its decoding (at most 8 bytes) over node id 2 from the
    // id's first byte; bytes beyond the decoded ones keep their value.
    void setNodeId2Text(std::string_view handle);

    void setNode(std::shared_ptr<NodeData> node) { node_ = std::move(node); }
    void setNodes(std::shared_ptr<NodeList> nodes) { nodes_ = std::move(nodes); }
    void setTransfer(std::shared_ptr<TransferData> transfer) {
        transfer_.store(std::move(transfer));
    }
    ByteVector& bytes() { return bytes_; }
    void setBytes(ByteVector bytes) { bytes_ = std::move(bytes); }

    void setIdList(std::shared_ptr<IdList> list) { idList_ = std::move(list); }
    void setTextList(std::shared_ptr<TextList> list) { textList_ = std::move(list); }
    void setTransfers(std::shared_ptr<SharedList<ActionData>> list) {
        transfers_ = std::move(list);
    }
    void setSubscriptionOptions(std::shared_ptr<SharedList<SubscriptionInfoData>> list) {
        subscriptionOptions_ = std::move(list);
    }
    void setPaymentInfo(std::shared_ptr<PaymentInfoData> info) { paymentInfo_ = std::move(info); }
    void setAccountInfo(std::shared_ptr<AccountInfoData> info) { accountInfo_ = std::move(info); }
    void setUserInfo(std::shared_ptr<UserInfoData> info) { userInfo_ = std::move(info); }
    void setInvoicingInfo(std::shared_ptr<InvoicingInfoData> info) {
        invoicingInfo_ = std::move(info);
    }
    void setActiveSessions(std::shared_ptr<SharedList<SessionInfoData>> list) {
        activeSessions_ = std::move(list);
    }
    void setInactiveSessions(std::shared_ptr<SharedList<SessionInfoData>> list) {
        inactiveSessions_ = std::move(list);
    }
    void setBalancesInfo(std::shared_ptr<BalancesInfoData> info) {
        balancesInfo_ = std::move(info);
    }
    void setCoupon(std::shared_ptr<CouponInfoData> coupon) { coupon_ = std::move(coupon); }
    void setCoupons(std::shared_ptr<SharedList<CouponInfoData>> list) {
        coupons_ = std::move(list);
    }
    void setPermissions(std::shared_ptr<SharedList<PermissionInfoData>> list) {
        permissions_ = std::move(list);
    }
    void setUsers(std::shared_ptr<SharedList<PermissionInfoData>> list) {
        users_ = std::move(list);
    }

    // Key material 1 to 16 (key_slot in action_data.h names them by role): null when unset.
    const ByteVector* getKeyMaterial(int slot) const;
    void setKeyMaterial(int slot, ByteVector bytes);
    void setKeyMaterial(int slot, const std::uint8_t* data, std::size_t size);
    void clearKeyMaterial(int slot);

    std::int64_t getNumber6() const { return number6_; }
    void setNumber6(std::int64_t value) { number6_ = value; }
    std::int64_t getMode() const { return mode_; }
    void setMode(std::int64_t mode) { mode_ = mode; }
    std::int64_t getNumber7() const { return number7_; }
    void setNumber7(std::uint32_t value) { number7_ = value; }
    std::int64_t getNumber8() const { return number8_; }
    void setNumber8(std::int64_t value) { number8_ = value; }

    // Role names of the numbers (see the table in action_data.h).
    void setValue1(std::int64_t value) { number4_ = value; }
    void setValue2(std::int64_t value) { number5_ = value; }
    std::int64_t getValue3() const { return mode_; }
    void setValue3(std::int64_t value) { mode_ = value; }
    std::int64_t getStartOffset() const { return number6_; }
    void setStartOffset(std::int64_t offset) { number6_ = offset; }
    std::uint8_t getCryptoScheme() const { return static_cast<std::uint8_t>(number7_); }
    void setCryptoScheme(std::uint8_t scheme) { number7_ = scheme; }
    std::int64_t getFileSize() const { return number8_; }
    void setFileSize(std::int64_t size) { number8_ = size; }

    // The transfer or metadata manager that runs this action's transfer; not owned.
    void* getOwningManager() const { return owningManager_; }
    void setOwningManager(void* manager) { owningManager_ = manager; }
    // A listener of the action's own, set by the backup scheduler on the BACKUP actions it starts
    // and told of their finish before the action's listener. Not owned: the scheduler outlives
    // the actions it starts.
    ActionListener* getListener() const { return backupListener_; }
    void setListener(ActionListener* listener) { backupListener_ = listener; }

private:
    std::array<std::optional<ByteVector>, key_slot::kCount> keyMaterial_;
    std::int64_t number6_ = 0;
    std::int64_t mode_ = 0;
    std::int64_t number7_ = 0;
    std::int64_t number8_ = 0;
    void* owningManager_ = nullptr;
    ActionListener* backupListener_ = nullptr;
};

}  // namespace velmora
