#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "velmora/optional_field.h"

namespace velmora {

// The account the session works in, as the account information answer and the cache hold it.
// Read-only here; the writable subclass fills it. Unset texts read as null.
class AccountInfoData {
public:
    AccountInfoData() = default;
    AccountInfoData(const AccountInfoData&) = default;
    AccountInfoData& operator=(const AccountInfoData&) = default;
    virtual ~AccountInfoData() = default;

    std::uint64_t getId() const { return id_; }
    const std::string& getHandle() const {
        return handle_;
    }  // URL-safe Base64 of the id; empty for id 0
    std::int32_t getType() const { return type_; }
    const char* getName() const { return optionalText(name_); }
    std::int64_t getCtime() const { return ctime_; }  // creation time
    std::int64_t getTotalStorage() const { return totalStorage_; }
    std::int64_t getUsedStorage() const { return usedStorage_; }
    std::int64_t getRenewTime() const { return renewTime_; }
    std::int32_t getPeriod() const { return period_; }  // billing period
    std::int32_t getAmount() const { return amount_; }
    std::int32_t getDiscount() const { return discount_; }
    std::int32_t getCredit() const { return credit_; }                // has-credit flag
    std::int32_t getPaymentMethod() const { return paymentMethod_; }  // has-payment-method flag
    const char* getPlan() const { return optionalText(plan_); }
    const char* getNif() const { return optionalText(nif_); }
    std::uint64_t getAccountStatus() const {
        return accountStatus_;
    }  // the server change sequence number
    const char* getReferrerCode() const { return optionalText(referrerCode_); }
    std::int32_t getBalance() const { return balance_; }
    std::int32_t getUpgrades() const { return upgrades_; }
    bool isReseller() const { return reseller_; }
    std::uint32_t getFeatures() const { return features_; }  // feature mask
    bool hasCredit() const { return credit_ != 0; }
    bool hasPaymentMethod() const { return paymentMethod_ != 0; }

protected:
    std::uint64_t id_ = 0;
    std::string handle_;
    std::int32_t type_ = 0;
    std::optional<std::string> name_;
    std::int64_t ctime_ = 0;
    std::int64_t totalStorage_ = 0;
    std::int64_t usedStorage_ = 0;
    std::int64_t renewTime_ = 0;
    std::int32_t period_ = 0;
    std::int32_t amount_ = 0;
    std::int32_t discount_ = 0;
    std::int32_t credit_ = 0;
    std::int32_t paymentMethod_ = 0;
    std::optional<std::string> plan_;
    std::optional<std::string> nif_;
    std::uint64_t accountStatus_ = 0;
    std::optional<std::string> referrerCode_;
    std::int32_t balance_ = 0;
    std::int32_t upgrades_ = 0;
    bool reseller_ = false;
    std::uint32_t features_ = 0;
};

}  // namespace velmora
