#pragma once
#include <cstdint>
#include <string_view>

#include "velmora/payment_method_info_data.h"

namespace velmora {

// The writable payment method; its id stays 0. Filled through one setter per column; never stored in the database.
class MutablePaymentMethodInfoData : public PaymentMethodInfoData {
public:
    void setType(std::int32_t value) { type_ = value; }
    void setName(std::string_view value) { name_ = std::string(value); }
    void setEtime(std::int64_t value) { etime_ = value; }
    void setStatus(std::int32_t value) { status_ = value; }
};

}  // namespace velmora
