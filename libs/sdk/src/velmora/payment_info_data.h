#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "velmora/optional_field.h"

namespace velmora {

// What a payment page needs to take a payment. Read-only here; the writable subclass fills it.
// Unset texts read as null.
class PaymentInfoData {
public:
    PaymentInfoData() = default;
    PaymentInfoData(const PaymentInfoData&) = default;
    PaymentInfoData& operator=(const PaymentInfoData&) = default;
    virtual ~PaymentInfoData() = default;

    std::int32_t getId() const { return id_; }
    const char* getInfo() const { return optionalText(info_); }
    const char* getSignature() const { return optionalText(signature_); }
    const char* getSignatureVersion() const { return optionalText(signatureVersion_); }
    const char* getUrl() const { return optionalText(url_); }

protected:
    std::int32_t id_ = 0;
    std::optional<std::string> info_;
    std::optional<std::string> signature_;
    std::optional<std::string> signatureVersion_;
    std::optional<std::string> url_;
};

}  // namespace velmora
