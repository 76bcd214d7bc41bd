#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "velmora/optional_field.h"

namespace velmora {

// A coupon of the account. Read-only here; the writable subclass fills it. Unset texts read as
// null.
class CouponInfoData {
public:
    CouponInfoData() = default;
    CouponInfoData(const CouponInfoData&) = default;
    CouponInfoData& operator=(const CouponInfoData&) = default;
    virtual ~CouponInfoData() = default;

    std::int32_t getId() const { return id_; }
    const char* getCode() const { return optionalText(code_); }
    std::int32_t getType() const { return type_; }
    const char* getEmail() const { return optionalText(email_); }
    std::int64_t getCtime() const { return ctime_; }
    std::int64_t getUtime() const { return utime_; }  // time of use

protected:
    std::int32_t id_ = 0;
    std::optional<std::string> code_;
    std::int32_t type_ = 0;
    std::optional<std::string> email_;
    std::int64_t ctime_ = 0;
    std::int64_t utime_ = 0;
};

}  // namespace velmora
