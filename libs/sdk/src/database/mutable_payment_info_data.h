#pragma once
#include <cstdint>
#include <string_view>

#include "database/schema_record.h"
#include "velmora/payment_info_data.h"

namespace velmora {

// The writable payment form details. Filled through one
// setter per column; the system never creates its table "payment".
class MutablePaymentInfoData : public PaymentInfoData, public SchemaRecord<MutablePaymentInfoData> {
public:
    static const RecordSchema<MutablePaymentInfoData>& schema();

    void setId(std::int32_t value) { id_ = value; }
    void setInfo(std::string_view value) { info_ = std::string(value); }
    void setSignature(std::string_view value) { signature_ = std::string(value); }
    void setSignatureVersion(std::string_view value) { signatureVersion_ = std::string(value); }
    void setUrl(std::string_view value) { url_ = std::string(value); }
};

}  // namespace velmora
