#pragma once
#include <cstdint>
#include <string_view>

#include "database/schema_record.h"
#include "velmora/coupon_info_data.h"

namespace velmora {

// One writable coupon. Filled through one
// setter per column; the system never creates its table "Coupon".
class MutableCouponInfoData : public CouponInfoData, public SchemaRecord<MutableCouponInfoData> {
public:
    static const RecordSchema<MutableCouponInfoData>& schema();

    void setId(std::int32_t value) { id_ = value; }
    void setCode(std::string_view value) { code_ = std::string(value); }
    void setType(std::int32_t value) { type_ = value; }
    void setEmail(std::string_view value) { email_ = std::string(value); }
    void setCtime(std::int64_t value) { ctime_ = value; }
    void setUtime(std::int64_t value) { utime_ = value; }
};

}  // namespace velmora
