#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "velmora/optional_field.h"

namespace velmora {

// A payment method of the account. Read-only here; the writable subclass fills it. Unset texts read
// as null.
class PaymentMethodInfoData {
public:
    PaymentMethodInfoData() = default;
    PaymentMethodInfoData(const PaymentMethodInfoData&) = default;
    PaymentMethodInfoData& operator=(const PaymentMethodInfoData&) = default;
    virtual ~PaymentMethodInfoData() = default;

    std::int32_t getId() const { return id_; }
    std::int32_t getType() const { return type_; }
    const char* getName() const { return optionalText(name_); }
    std::int64_t getEtime() const { return etime_; }  // expiry time
    std::int32_t getStatus() const { return status_; }

protected:
    std::int32_t id_ = 0;
    std::int32_t type_ = 0;
    std::optional<std::string> name_;
    std::int64_t etime_ = 0;
    std::int32_t status_ = 0;
};

}  // namespace velmora
