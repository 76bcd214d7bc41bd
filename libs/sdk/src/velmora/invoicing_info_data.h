#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/invoice_info_data.h"
#include "velmora/optional_field.h"
#include "velmora/payment_method_info_data.h"
#include "velmora/subscription_info_data.h"

namespace velmora {

// The account's invoicing details with its subscription, payment method and invoices. Read-only
// here; the writable subclass fills it. Unset texts read as null.
class InvoicingInfoData {
public:
    InvoicingInfoData() = default;
    InvoicingInfoData(const InvoicingInfoData&) = default;
    InvoicingInfoData& operator=(const InvoicingInfoData&) = default;
    virtual ~InvoicingInfoData() = default;

    std::int32_t getId() const { return id_; }
    const char* getName() const { return optionalText(name_); }
    const char* getAddress() const { return optionalText(address_); }
    const char* getAddress2() const { return optionalText(address2_); }
    const char* getNif() const { return optionalText(nif_); }
    std::int64_t getRtime() const { return rtime_; }  // renewal time
    std::int32_t getCredit() const { return credit_; }
    std::shared_ptr<PaymentMethodInfoData> getPaymentMethod() const {
        return paymentMethod_;
    }  // not a stored column
    std::shared_ptr<SubscriptionInfoData> getSubscription() const {
        return subscription_;
    }  // not a stored column
    std::shared_ptr<std::vector<std::shared_ptr<InvoiceInfoData>>> getInvoices() const {
        return invoices_;
    }  // not a stored column
    bool hasCredit() const { return credit_ != 0; }

protected:
    std::int32_t id_ = 0;
    std::optional<std::string> name_;
    std::optional<std::string> address_;
    std::optional<std::string> address2_;
    std::optional<std::string> nif_;
    std::int64_t rtime_ = 0;
    std::int32_t credit_ = 0;
    std::shared_ptr<PaymentMethodInfoData> paymentMethod_;
    std::shared_ptr<SubscriptionInfoData> subscription_;
    std::shared_ptr<std::vector<std::shared_ptr<InvoiceInfoData>>> invoices_;
};

}  // namespace velmora
