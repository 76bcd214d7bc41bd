#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "velmora/balance_info_data.h"

namespace velmora {

// The account's balance with its movements. Read-only here; the writable subclass fills it.
class BalancesInfoData {
public:
    BalancesInfoData() = default;
    BalancesInfoData(const BalancesInfoData&) = default;
    BalancesInfoData& operator=(const BalancesInfoData&) = default;
    virtual ~BalancesInfoData() = default;

    std::int32_t getTotal() const { return total_; }
    std::shared_ptr<std::vector<std::shared_ptr<BalanceInfoData>>> getBalances() const {
        return balances_;
    }  // not a stored column

protected:
    std::int32_t total_ = 0;
    std::shared_ptr<std::vector<std::shared_ptr<BalanceInfoData>>> balances_;
};

}  // namespace velmora
