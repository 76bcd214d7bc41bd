/*
 * Reads the account's invoicing details into a MutableInvoicingInfoData and puts it on the action.
 * The request message is empty. Each optional string or table in the answer is copied only when
 * present, so an absent field stays at the record's default. An error answer stores the error and
 * sets no invoicing info.
 */
#include "request/invoicing_info_request.h"

#include "InvoicingInfoMessage_generated.h"
#include "InvoicingInfoResponse_generated.h"
#include "database/mutable_invoice_info_data.h"
#include "database/mutable_invoicing_info_data.h"
#include "database/mutable_payment_method_info_data.h"
#include "database/mutable_subscription_info_data.h"
#include "request/billing_reading.h"

namespace velmora {

InvoicingInfoRequest::InvoicingInfoRequest(std::shared_ptr<MutableActionData> actionData)
    : NetworkRequest(RequestKind::InvoicingInfo, std::move(actionData)) {
    flatbuffers::FlatBufferBuilder fbb;
    // No fields are set, because the server answers for the logged-in account.
    setMessage(fbb, InvoicingInfoMessageBuilder(fbb).Finish().Union());
}

bool InvoicingInfoRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    const auto* response = responseRoot<InvoicingInfoResponse>(data);
    if (response->error() != kSuccess) {
        storeError(response->error());
        return true;
    }
    auto info = std::make_shared<MutableInvoicingInfoData>();
    // An absent string leaves the field unset rather than setting it empty.
    if (response->name() != nullptr) info->setName(response->name()->string_view());
    if (response->address() != nullptr) info->setAddress(response->address()->string_view());
    if (response->address2() != nullptr) info->setAddress2(response->address2()->string_view());
    if (response->nif() != nullptr) info->setNif(response->nif()->string_view());
    if (response->subscription() != nullptr) info->setSubscription(readSubscription(response->subscription()));
    // Renewal time and credit are scalars and are copied whatever their value.
    info->setRtime(response->renewTime());
    info->setCredit(response->hasCredit());
    if (const auto* method = response->paymentMethod()) {
        // The message's id is not carried over: the record's id stays 0.
        auto record = std::make_shared<MutablePaymentMethodInfoData>();
        record->setType(method->type());
        if (method->name() != nullptr) record->setName(method->name()->string_view());
        record->setEtime(method->expirationTime());
        record->setStatus(method->status());
        info->setPaymentMethod(std::move(record));
    }
    if (const auto* invoices = response->invoices()) {
        auto list = std::make_shared<std::vector<std::shared_ptr<InvoiceInfoData>>>();
        // Invoices are kept in the answer's order, one record each.
        for (const auto* invoice : *invoices) {
            auto record = std::make_shared<MutableInvoiceInfoData>();
            record->setId(invoice->id());
            record->setCtime(invoice->creationTime());
            if (invoice->subject() != nullptr) record->setSubject(invoice->subject()->string_view());
            record->setTotal(invoice->total());
            record->setPaid(invoice->paid());
            list->push_back(std::move(record));
        }
        // With no invoice vector in the answer, the invoices are left unset rather than set to an
        // empty list.
        info->setInvoices(std::move(list));
    }
    // Reached only on success, so an error answer leaves the action's invoicing info untouched.
    getActionData()->setInvoicingInfo(std::move(info));
    return true;
}

}  // namespace velmora
