/*
 * Holds one subscription option, or the account's subscription, as plain fields with getters. Only
 * a subclass can write the protected fields. Numbers start at zero and the name is absent until
 * set. Copying duplicates every field, the optional name included. The virtual destructor lets a
 * writable subclass be deleted through this type.
 */
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "velmora/optional_field.h"

namespace velmora {

// A subscription option or the account's subscription. Read-only here; the writable subclass fills
// it. Unset texts read as null.
class SubscriptionInfoData {
public:
    SubscriptionInfoData() = default;
    SubscriptionInfoData(const SubscriptionInfoData&) = default;
    SubscriptionInfoData& operator=(const SubscriptionInfoData&) = default;
    virtual ~SubscriptionInfoData() = default;

    std::int32_t getId() const { return id_; }
    std::int32_t getType() const { return type_; }
    const char* getName() const { return optionalText(name_); }
    std::int32_t getPeriod() const { return period_; }
    std::int32_t getAmount() const { return amount_; }
    std::int32_t getDiscount() const { return discount_; }
    std::int64_t getStorage() const { return storage_; }
    std::uint32_t getFeatures() const { return features_; }

protected:
    std::int32_t id_ = 0;
    std::int32_t type_ = 0;
    std::optional<std::string> name_;
    std::int32_t period_ = 0;
    std::int32_t amount_ = 0;
    std::int32_t discount_ = 0;
    std::int64_t storage_ = 0;
    std::uint32_t features_ = 0;
};

}  // namespace velmora
