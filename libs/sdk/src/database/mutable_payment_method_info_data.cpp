/*
 * Maps the payment method to table "paymentMethod" with five columns. The id column is stored even
 * though no setter here sets id_, and name is the only text.
 */
#include "database/mutable_payment_method_info_data.h"

namespace velmora {

const RecordSchema<MutablePaymentMethodInfoData>& MutablePaymentMethodInfoData::schema() {
    using R = MutablePaymentMethodInfoData;
    using C = RecordColumn<R>;
    static const RecordSchema<R> kSchema("paymentMethod", {
        C::number<&R::id_>("id"),
        C::number<&R::type_>("type"),
        C::plainText<&R::name_>("name"),
        C::number<&R::etime_>("etime"),
        C::number<&R::status_>("status"),
    });
    return kSchema;
}

}  // namespace velmora
