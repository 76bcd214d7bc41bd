#pragma once
#include <cstdint>
#include <string_view>

#include "database/schema_record.h"
#include "velmora/payment_method_info_data.h"

namespace velmora {

// The writable payment method; its id stays 0. Filled through one
// setter per column; the system never creates its table "paymentMethod".
class MutablePaymentMethodInfoData : public PaymentMethodInfoData, public SchemaRecord<MutablePaymentMethodInfoData> {
public:
    static const RecordSchema<MutablePaymentMethodInfoData>& schema();

    void setType(std::int32_t value) { type_ = value; }
    void setName(std::string_view value) { name_ = std::string(value); }
    void setEtime(std::int64_t value) { etime_ = value; }
    void setStatus(std::int32_t value) { status_ = value; }
};

}  // namespace velmora
