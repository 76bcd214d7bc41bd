#pragma once
#include <cstdint>
#include <string_view>

#include "velmora/balance_info_data.h"

namespace velmora {

// One writable balance movement. Filled through one setter per column; never stored in the database.
class MutableBalanceInfoData : public BalanceInfoData {
public:
    void setId(std::int32_t value) { id_ = value; }
    void setCtime(std::int64_t value) { ctime_ = value; }
    void setType(std::int32_t value) { type_ = value; }
    void setSubject(std::string_view value) { subject_ = std::string(value); }
    void setAmount(std::int32_t value) { amount_ = value; }
};

}  // namespace velmora
