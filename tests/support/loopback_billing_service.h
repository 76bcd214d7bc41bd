#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/loopback_account_service.h"

namespace velmora::test {

// The billing side of the loopback cloud: coupons, the payment method, the invoicing address,
// the subscription, balance movements and invoices of the account, in memory, answered to the
// sessions the account service opened.
//
// Threads: handlers run on the service's threads; every method may be called from any thread.
class LoopbackBillingService {
public:
    using Bytes = std::vector<std::uint8_t>;

    // Registers its handlers on `cloud`'s endpoint; both must outlive it.
    LoopbackBillingService(LoopbackCloudService& cloud, LoopbackAccountService& accounts);

    void setInvoice(std::uint64_t id, Bytes pdf);
    // The address lines the last set-invoicing-address message carried, in message order.
    std::vector<std::string> invoicingAddress() const;

private:
    struct Coupon {
        std::int32_t id = 0, type = 0;
        std::string code, email;
    };
    Bytes answer(const ApiMessage& message);

    LoopbackAccountService& accounts_;
    mutable std::mutex mutex_;
    std::vector<Coupon> coupons_;
    std::optional<std::pair<std::int32_t, std::string>> paymentMethod_;
    std::vector<std::string> invoicingAddress_;
    std::int32_t subscription_ = 0;
    std::map<std::uint64_t, Bytes> invoices_;
    std::int32_t nextCoupon_ = 1;
};

}  // namespace velmora::test
