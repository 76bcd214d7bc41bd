#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "velmora/optional_field.h"

namespace velmora {

// One movement of the account's balance. Read-only here; the writable subclass fills it. Unset
// texts read as null.
class BalanceInfoData {
public:
    BalanceInfoData() = default;
    BalanceInfoData(const BalanceInfoData&) = default;
    BalanceInfoData& operator=(const BalanceInfoData&) = default;
    virtual ~BalanceInfoData() = default;

    std::int32_t getId() const { return id_; }
    std::int64_t getCtime() const { return ctime_; }
    std::int32_t getType() const { return type_; }
    const char* getSubject() const { return optionalText(subject_); }
    std::int32_t getAmount() const { return amount_; }

protected:
    std::int32_t id_ = 0;
    std::int64_t ctime_ = 0;
    std::int32_t type_ = 0;
    std::optional<std::string> subject_;
    std::int32_t amount_ = 0;
};

}  // namespace velmora
