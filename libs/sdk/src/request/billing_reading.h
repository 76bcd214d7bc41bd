#pragma once
#include <memory>

namespace velmora {

struct CouponMessage;
struct SubscriptionInfoMessage;
class MutableCouponInfoData;
class MutableSubscriptionInfoData;

// The readings of the two tables that several billing responses share. An absent table gives a
// record with every field at its default.
std::shared_ptr<MutableCouponInfoData> readCoupon(const CouponMessage* message);
std::shared_ptr<MutableSubscriptionInfoData> readSubscription(const SubscriptionInfoMessage* message);

}  // namespace velmora
