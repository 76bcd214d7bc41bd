#pragma once
#include <cstdint>
#include <string_view>

#include "database/schema_record.h"
#include "velmora/subscription_info_data.h"

namespace velmora {

// One writable subscription or subscription option. Filled through one
// setter per column; the system never creates its table "subscription".
class MutableSubscriptionInfoData : public SubscriptionInfoData, public SchemaRecord<MutableSubscriptionInfoData> {
public:
    static const RecordSchema<MutableSubscriptionInfoData>& schema();

    void setId(std::int32_t value) { id_ = value; }
    void setType(std::int32_t value) { type_ = value; }
    void setName(std::string_view value) { name_ = std::string(value); }
    void setPeriod(std::int32_t value) { period_ = value; }
    void setAmount(std::int32_t value) { amount_ = value; }
    void setDiscount(std::int32_t value) { discount_ = value; }
    void setStorage(std::int64_t value) { storage_ = value; }
    void setFeatures(std::uint32_t value) { features_ = value; }
};

}  // namespace velmora
