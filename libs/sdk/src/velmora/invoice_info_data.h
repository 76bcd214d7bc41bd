#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "velmora/optional_field.h"

namespace velmora {

// One invoice of the account. Read-only here; the writable subclass fills it. Unset texts read as
// null.
class InvoiceInfoData {
public:
    InvoiceInfoData() = default;
    InvoiceInfoData(const InvoiceInfoData&) = default;
    InvoiceInfoData& operator=(const InvoiceInfoData&) = default;
    virtual ~InvoiceInfoData() = default;

    std::int32_t getId() const { return id_; }
    std::int64_t getCtime() const { return ctime_; }
    const char* getSubject() const { return optionalText(subject_); }
    std::int32_t getTotal() const { return total_; }
    std::int32_t getPaid() const { return paid_; }
    bool isPaid() const { return paid_ != 0; }

protected:
    std::int32_t id_ = 0;
    std::int64_t ctime_ = 0;
    std::optional<std::string> subject_;
    std::int32_t total_ = 0;
    std::int32_t paid_ = 0;
};

}  // namespace velmora
