#pragma once
#include <cstdint>
#include <string_view>

#include "database/schema_record.h"
#include "velmora/balance_info_data.h"

namespace velmora {

// One writable balance movement. Filled through one
// setter per column; the system never creates its table "balanceInfo".
class MutableBalanceInfoData : public BalanceInfoData, public SchemaRecord<MutableBalanceInfoData> {
public:
    static const RecordSchema<MutableBalanceInfoData>& schema();

    void setId(std::int32_t value) { id_ = value; }
    void setCtime(std::int64_t value) { ctime_ = value; }
    void setType(std::int32_t value) { type_ = value; }
    void setSubject(std::string_view value) { subject_ = std::string(value); }
    void setAmount(std::int32_t value) { amount_ = value; }
};

}  // namespace velmora
