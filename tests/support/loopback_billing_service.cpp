/*
 * Answers the account's billing messages from in-memory state: the payment method, the
 * subscription, the invoicing address, coupons and invoices stored as bytes. The constructor sends
 * all twelve identifiers to the one `answer` method, which checks the caller's session through the
 * account service and then branches on the identifier under this service's mutex. Setting messages
 * change a field and return a bare code-0 answer, while listing messages build their tables from
 * that state or from fixed values. Tests seed invoices with `setInvoice` and read back the last
 * address sent with `invoicingAddress`.
 */
#include "support/loopback_billing_service.h"

#include "AddPaymentMethodMessage_generated.h"
#include "BalanceInfoResponse_generated.h"
#include "DeleteCouponMessage_generated.h"
#include "GenerateCouponMessage_generated.h"
#include "GenerateCouponResponse_generated.h"
#include "GetCouponsResponse_generated.h"
#include "GetInvoiceMessage_generated.h"
#include "GetInvoiceResponse_generated.h"
#include "InvoicingInfoResponse_generated.h"
#include "PaymentInfoMessage_generated.h"
#include "PaymentInfoResponse_generated.h"
#include "SetInvoicingAddressMessage_generated.h"
#include "SetSubscriptionMessage_generated.h"
#include "SubscriptionOptionsMessage_generated.h"
#include "SubscriptionOptionsResponse_generated.h"
#include "support/response_framing.h"

namespace velmora::test {
namespace {

// Error code for deleting a coupon id that is not in the list.
constexpr std::int32_t kInvalidCoupon = 20;

// Builds a deterministic plan table from its id alone, so the options list and the invoicing info
// describe the same plan the same way: plan 2 costs 200, offers 1 << 40 bytes of storage and has
// feature bits 2.
flatbuffers::Offset<SubscriptionInfoMessage> plan(flatbuffers::FlatBufferBuilder& fbb, std::int32_t id) {
    // The name string is created before the table builder starts, because a FlatBufferBuilder
    // cannot create a vector or string while a table is open.
    const auto name = fbb.CreateString("Plan " + std::to_string(id));
    SubscriptionInfoMessageBuilder table(fbb);
    table.add_id(id);
    table.add_type(1);
    table.add_name(name);
    table.add_period(12);
    table.add_amount(100 * id);
    // Storage doubles with each plan id: plan 1 gets 2^39 bytes and plan 3 gets 2^41.
    table.add_storage(std::uint64_t{1} << (38 + id));
    table.add_features(static_cast<std::uint32_t>(id));
    return table.Finish();
}

}  // namespace

// Only the account service is kept; the cloud is needed just to register the handlers.
LoopbackBillingService::LoopbackBillingService(LoopbackCloudService& cloud, LoopbackAccountService& accounts)
    : accounts_(accounts) {
    // Every billing identifier goes to the same `answer`, which tells the messages apart by their
    // identifier.
    for (const char* identifier :
         {"ADPM", "BAIM", "CRCM", "DECM", "GECM", "GINM", "INIM", "PAIM", "RPMM", "SIAM", "SSUM", "SUOM"})
        cloud.endpoint.handle(identifier, [this](const ApiMessage& message) { return answer(message); });
}

// Replaces any invoice already stored under `id`. The PDF bytes are later served by the invoice
// download and their size is reported as the invoice total.
void LoopbackBillingService::setInvoice(std::uint64_t id, Bytes pdf) {
    std::lock_guard lock(mutex_);
    invoices_[id] = std::move(pdf);
}

// Returns a copy taken under the mutex, so a test can read it while handlers are running.
std::vector<std::string> LoopbackBillingService::invoicingAddress() const {
    std::lock_guard lock(mutex_);
    return invoicingAddress_;
}

// The session check calls the account service before this service's mutex is taken, so this path
// never holds both services' locks at once. Anything other than the subscription options needs a
// session the account service knows.
LoopbackBillingService::Bytes LoopbackBillingService::answer(const ApiMessage& message) {
    const std::string& id = message.identifier;
    // The response identifier: the message's with "R" last, except the coupon list's.
    const std::string reply = id == "GECM" ? id : id.substr(0, 3) + "R";
    // The subscription options are public: a caller may compare plans before signing up.
    if (id != "SUOM" && accounts_.queryUser(message.query) == 0) {
        return ApiEndpoint::errorResponse(reply, kSessionNotValid);
    }
    // Everything from here reads or changes billing state, so it all runs under the mutex.
    std::lock_guard lock(mutex_);
    flatbuffers::FlatBufferBuilder fbb;
    // Frames a finished root table as the union payload under the reply identifier.
    auto done = [&](auto offset) { return lengthFramed(fbb, offset.Union(), reply); };
    if (id == "ADPM") {
        const auto* sent = rootOf<AddPaymentMethodMessage>(message);
        // The method is kept as a (type, name) pair, and the invoicing info reads it back from
        // there.
        paymentMethod_ = {sent->type(), textOf(sent->name())};
    } else if (id == "RPMM") {
        paymentMethod_.reset();
    } else if (id == "SSUM") {
        // A subscription id of 0 means none: the invoicing info then leaves the subscription out.
        subscription_ = rootOf<SetSubscriptionMessage>(message)->id();
    } else if (id == "SIAM") {
        const auto* sent = rootOf<SetInvoicingAddressMessage>(message);
        // The four lines are kept in message order, and the invoicing info uses the first one as
        // the name.
        invoicingAddress_ = {textOf(sent->companyName()), textOf(sent->companyAddress()),
                             textOf(sent->companyAddress2()), textOf(sent->companyID())};
    } else if (id == "DECM") {
        // Ids are never reused because `nextCoupon_` only grows, so at most one entry matches and
        // an unchanged size means the id was unknown.
        const auto before = coupons_.size();
        const std::int32_t coupon = rootOf<DeleteCouponMessage>(message)->id();
        std::erase_if(coupons_, [&](const Coupon& c) { return c.id == coupon; });
        if (coupons_.size() == before) return ApiEndpoint::errorResponse(reply, kInvalidCoupon);
    } else if (id == "CRCM" || id == "GECM") {
        if (id == "CRCM") {
            const auto* sent = rootOf<GenerateCouponMessage>(message);
            // The code is derived from the id, so the first coupon gets code "VELMORA-1".
            coupons_.push_back({nextCoupon_, sent->type(), "VELMORA-" + std::to_string(nextCoupon_), textOf(sent->email())});
            ++nextCoupon_;
        }
        std::vector<flatbuffers::Offset<CouponMessage>> list;
        for (const auto& c : coupons_) {
            const auto code = fbb.CreateString(c.code);
            const auto email = fbb.CreateString(c.email);
            CouponMessageBuilder table(fbb);
            table.add_id(c.id);
            table.add_code(code);
            table.add_type(c.type);
            table.add_email(email);
            // Creation times are a fixed base plus the id, so answers are repeatable and later
            // coupons look newer.
            table.add_creationTime(1700000000 + c.id);
            list.push_back(table.Finish());
        }
        if (id == "CRCM") {
            GenerateCouponResponseBuilder response(fbb);
            // The new coupon was pushed last, so its table is the last one built.
            response.add_coupon(list.back());
            return done(response.Finish());
        }
        const auto coupons = fbb.CreateVector(list);
        GetCouponsResponseBuilder response(fbb);
        response.add_coupons(coupons);
        return done(response.Finish());
    } else if (id == "BAIM") {
        // The balance is fixed: two movements of -50 and -100. Its total of 850 is a constant and
        // is not computed from them.
        std::vector<flatbuffers::Offset<BalanceMessage>> list;
        for (std::int32_t i = 1; i <= 2; ++i) {
            const auto subject = fbb.CreateString("Movement " + std::to_string(i));
            BalanceMessageBuilder table(fbb);
            table.add_id(i);
            table.add_creationTime(1700000000 + i);
            table.add_type(i);
            table.add_subject(subject);
            table.add_amount(-50 * i);
            list.push_back(table.Finish());
        }
        const auto balances = fbb.CreateVector(list);
        BalanceInfoResponseBuilder response(fbb);
        response.add_total(850);
        response.add_balances(balances);
        return done(response.Finish());
    } else if (id == "INIM") {
        // The company name line doubles as the invoicing name. It is an empty string until an
        // address has been set.
        const auto name = fbb.CreateString(invoicingAddress_.empty() ? "" : invoicingAddress_[0]);
        // An offset of 0 stands for no table, which `IsNull` detects below.
        const auto subscription = subscription_ != 0 ? plan(fbb, subscription_) : 0;
        flatbuffers::Offset<PaymentMethodMessage> method;
        if (paymentMethod_) {
            const auto methodName = fbb.CreateString(paymentMethod_->second);
            PaymentMethodMessageBuilder table(fbb);
            table.add_id(77);  // never carried over into the client's record
            table.add_type(paymentMethod_->first);
            table.add_name(methodName);
            table.add_expirationTime(1900000000);
            table.add_status(1);
            method = table.Finish();
        }
        std::vector<flatbuffers::Offset<InvoiceMessage>> list;
        for (const auto& [invoice, pdf] : invoices_) {
            const auto subject = fbb.CreateString("Invoice " + std::to_string(invoice));
            InvoiceMessageBuilder table(fbb);
            table.add_id(static_cast<std::int32_t>(invoice));
            table.add_subject(subject);
            // The invoice total is the stored PDF's byte count, so a test can tell invoices apart
            // by their sizes.
            table.add_total(static_cast<std::int32_t>(pdf.size()));
            table.add_paid(true);
            list.push_back(table.Finish());
        }
        const auto invoices = fbb.CreateVector(list);
        InvoicingInfoResponseBuilder response(fbb);
        response.add_name(name);
        if (!subscription.IsNull()) response.add_subscription(subscription);
        response.add_renewTime(1800000000);
        response.add_hasCredit(true);
        if (!method.IsNull()) response.add_paymentMethod(method);
        response.add_invoices(invoices);
        return done(response.Finish());
    } else if (id == "PAIM") {
        // The payment info only echoes the subscription id into each of its fields, and no state
        // changes.
        const std::int32_t subscription = rootOf<PaymentInfoMessage>(message)->subscriptionId();
        const auto info = fbb.CreateString("subscription " + std::to_string(subscription));
        const auto signature = fbb.CreateString("signed");
        const auto version = fbb.CreateString("1");
        const auto url = fbb.CreateString("https://pay.example/" + std::to_string(subscription));
        PaymentInfoResponseBuilder response(fbb);
        response.add_id(subscription);
        response.add_info(info);
        response.add_signature(signature);
        response.add_signatureVersion(version);
        response.add_url(url);
        return done(response.Finish());
    } else if (id == "SUOM") {
        // A plan is offered when its feature bits include every requested bit. A request for 1
        // returns plans 1 and 3, a request for 2 returns plans 2 and 3, and a request for 0
        // returns all three.
        const auto features = rootOf<SubscriptionOptionsMessage>(message)->features();
        std::vector<flatbuffers::Offset<SubscriptionInfoMessage>> list;
        for (std::int32_t i = 1; i <= 3; ++i)
            if ((static_cast<std::uint32_t>(i) & features) == features) list.push_back(plan(fbb, i));
        const auto subscriptions = fbb.CreateVector(list);
        SubscriptionOptionsResponseBuilder response(fbb);
        response.add_subscriptions(subscriptions);
        return done(response.Finish());
    } else if (id == "GINM") {
        // The invoice id is looked up as sent, and an id that `setInvoice` never stored is
        // answered with kNotFound.
        const auto found = invoices_.find(rootOf<GetInvoiceMessage>(message)->invoiceId());
        if (found == invoices_.end()) return ApiEndpoint::errorResponse(reply, kNotFound);
        const auto pdf = fbb.CreateVector(found->second);
        GetInvoiceResponseBuilder response(fbb);
        response.add_pdfData(pdf);
        return done(response.Finish());
    }
    // Setting messages and a successful coupon deletion end here with a code-0 answer and no other
    // fields.
    return ApiEndpoint::errorResponse(reply, 0);
}

}  // namespace velmora::test
