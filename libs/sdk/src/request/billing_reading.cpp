/*
 * Copies the fields of a coupon or subscription table from a response into new mutable records. A
 * caller gets a record even when the table is absent.
 */
#include "request/billing_reading.h"

#include "CouponMessage_generated.h"
#include "SubscriptionInfoMessage_generated.h"
#include "database/mutable_coupon_info_data.h"
#include "database/mutable_subscription_info_data.h"

namespace velmora {

std::shared_ptr<MutableCouponInfoData> readCoupon(const CouponMessage* message) {
    auto coupon = std::make_shared<MutableCouponInfoData>();
    // A null message returns the empty record rather than null, so CreateCouponRequest can store
    // the result without a check.
    if (message == nullptr) return coupon;
    coupon->setId(message->id());
    // Optional strings are copied only when present; a missing code or email keeps the record's
    // default.
    if (message->code() != nullptr) coupon->setCode(message->code()->string_view());
    coupon->setType(message->type());
    if (message->email() != nullptr) coupon->setEmail(message->email()->string_view());
    coupon->setCtime(message->creationTime());
    coupon->setUtime(message->usedTime());
    return coupon;
}

std::shared_ptr<MutableSubscriptionInfoData> readSubscription(const SubscriptionInfoMessage* message) {
    auto subscription = std::make_shared<MutableSubscriptionInfoData>();
    if (message == nullptr) return subscription;
    subscription->setId(message->id());
    subscription->setType(message->type());
    if (message->name() != nullptr) subscription->setName(message->name()->string_view());
    subscription->setPeriod(message->period());
    subscription->setAmount(message->amount());
    subscription->setDiscount(message->discount());
    // Storage is converted explicitly to the signed 64-bit type that the record's setter takes.
    subscription->setStorage(static_cast<std::int64_t>(message->storage()));
    subscription->setFeatures(message->features());
    return subscription;
}

}  // namespace velmora
