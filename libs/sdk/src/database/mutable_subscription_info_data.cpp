/*
 * Gives MutableSubscriptionInfoData its table "subscription": eight number or text columns mapped
 * straight to its fields, built once on the first call.
 */
#include "database/mutable_subscription_info_data.h"

namespace velmora {

const RecordSchema<MutableSubscriptionInfoData>& MutableSubscriptionInfoData::schema() {
    using R = MutableSubscriptionInfoData;
    using C = RecordColumn<R>;
    // Every number column travels as 64 bits and is cut back to its field's own width when it is
    // read back.
    static const RecordSchema<R> kSchema("subscription", {
        C::number<&R::id_>("id"),
        C::number<&R::type_>("type"),
        C::plainText<&R::name_>("name"),
        C::number<&R::period_>("period"),
        C::number<&R::amount_>("amount"),
        C::number<&R::discount_>("discount"),
        C::number<&R::storage_>("storage"),
        C::number<&R::features_>("features"),
    });
    return kSchema;
}

}  // namespace velmora
