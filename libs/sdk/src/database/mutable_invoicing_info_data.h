#pragma once
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "database/schema_record.h"
#include "velmora/invoicing_info_data.h"

namespace velmora {

// The writable invoicing details that the invoicing answer fills. Filled through one
// setter per column; the system never creates its table "invoicing".
class MutableInvoicingInfoData : public InvoicingInfoData, public SchemaRecord<MutableInvoicingInfoData> {
public:
    static const RecordSchema<MutableInvoicingInfoData>& schema();

    void setName(std::string_view value) { name_ = std::string(value); }
    void setAddress(std::string_view value) { address_ = std::string(value); }
    void setAddress2(std::string_view value) { address2_ = std::string(value); }
    void setNif(std::string_view value) { nif_ = std::string(value); }
    void setRtime(std::int64_t value) { rtime_ = value; }
    // A flag kept in a 32-bit column.
    void setCredit(bool value) { credit_ = value ? 1 : 0; }
    void setHasCredit(bool value) { setCredit(value); }
    void setSubscription(std::shared_ptr<SubscriptionInfoData> subscription) {
        subscription_ = std::move(subscription);
    }
    void setPaymentMethod(std::shared_ptr<PaymentMethodInfoData> method) {
        paymentMethod_ = std::move(method);
    }
    void setInvoices(std::shared_ptr<std::vector<std::shared_ptr<InvoiceInfoData>>> invoices) {
        invoices_ = std::move(invoices);
    }
};

}  // namespace velmora
