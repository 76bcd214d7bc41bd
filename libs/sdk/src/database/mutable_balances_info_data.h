#pragma once
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "velmora/balances_info_data.h"

namespace velmora {

// The writable balance summary that the balance answer fills. Filled through one setter per column; never stored in the database.
class MutableBalancesInfoData : public BalancesInfoData {
public:
    void setTotal(std::int32_t value) { total_ = value; }
    void setBalances(std::shared_ptr<std::vector<std::shared_ptr<BalanceInfoData>>> balances) {
        balances_ = std::move(balances);
    }
};

}  // namespace velmora
