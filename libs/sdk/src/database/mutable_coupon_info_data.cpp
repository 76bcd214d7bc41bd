/*
 * Maps the six coupon fields to table "Coupon": code and email as text, the other four as numbers.
 * The description is built once and reused.
 */
#include "database/mutable_coupon_info_data.h"

namespace velmora {

const RecordSchema<MutableCouponInfoData>& MutableCouponInfoData::schema() {
    using R = MutableCouponInfoData;
    using C = RecordColumn<R>;
    static const RecordSchema<R> kSchema("Coupon", {
        C::number<&R::id_>("id"),
        C::plainText<&R::code_>("code"),
        C::number<&R::type_>("type"),
        C::plainText<&R::email_>("email"),
        C::number<&R::ctime_>("ctime"),
        C::number<&R::utime_>("utime"),
    });
    return kSchema;
}

}  // namespace velmora
