#pragma once
#include <cstdint>
#include <string_view>

#include "database/schema_record.h"
#include "velmora/account_info_data.h"
#include "velmora/handle.h"

namespace velmora {

// The writable account record (table "account", 20 columns, key id) that the cloud cache keeps
// and the account answers fill. Its `status` column is the account status: the position in
// the server's change sequence that the cache holds. Each setter replaces the previous value;
// texts are copied.
class MutableAccountInfoData : public AccountInfoData,
                               public SchemaRecord<MutableAccountInfoData> {
public:
    static const RecordSchema<MutableAccountInfoData>& schema();

    // The id and its handle text (empty for id 0).
    void setId(std::uint64_t id) {
        id_ = id;
        handle_ = idHandleOrEmpty(id);
    }
    void setType(std::int32_t type) { type_ = type; }
    void setName(std::string_view name) { name_ = std::string(name); }
    void setCtime(std::int64_t ctime) { ctime_ = ctime; }
    void setTotalStorage(std::int64_t bytes) { totalStorage_ = bytes; }
    void setUsedStorage(std::int64_t bytes) { usedStorage_ = bytes; }
    void setRenewTime(std::int64_t time) { renewTime_ = time; }
    void setPeriod(std::int32_t period) { period_ = period; }
    void setAmount(std::int32_t amount) { amount_ = amount; }
    void setDiscount(std::int32_t discount) { discount_ = discount; }
    void setCredit(bool credit) { credit_ = credit ? 1 : 0; }
    void setHasCredit(bool credit) { setCredit(credit); }
    void setPaymentMethod(bool paymentMethod) { paymentMethod_ = paymentMethod ? 1 : 0; }
    void setHasPaymentMethod(bool paymentMethod) { setPaymentMethod(paymentMethod); }
    void setPlan(std::string_view plan) { plan_ = std::string(plan); }
    void setNif(std::string_view nif) { nif_ = std::string(nif); }
    void setReferrerCode(std::string_view code) { referrerCode_ = std::string(code); }
    void setBalance(std::int32_t balance) { balance_ = balance; }
    void setUpgrades(std::int32_t upgrades) { upgrades_ = upgrades; }
    void setReseller(bool reseller) { reseller_ = reseller; }
    void setIsReseller(bool reseller) { setReseller(reseller); }
    void setFeatures(std::uint32_t features) { features_ = features; }
    void setAccountStatus(std::uint64_t status) { accountStatus_ = status; }
};

}  // namespace velmora
