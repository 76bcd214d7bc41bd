#pragma once
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "database/schema_record.h"
#include "velmora/balances_info_data.h"

namespace velmora {

// The writable balance summary that the balance answer fills. Filled through one
// setter per column; the system never creates its table "balancesInfo".
class MutableBalancesInfoData : public BalancesInfoData, public SchemaRecord<MutableBalancesInfoData> {
public:
    static const RecordSchema<MutableBalancesInfoData>& schema();

    void setTotal(std::int32_t value) { total_ = value; }
    void setBalances(std::shared_ptr<std::vector<std::shared_ptr<BalanceInfoData>>> balances) {
        balances_ = std::move(balances);
    }
};

}  // namespace velmora
