/*
 * Maps the five payment form fields to table "payment": id as a number, and info, signature,
 * signatureVersion and url as plain text. The description is built once on the first call.
 */
#include "database/mutable_payment_info_data.h"

namespace velmora {

const RecordSchema<MutablePaymentInfoData>& MutablePaymentInfoData::schema() {
    using R = MutablePaymentInfoData;
    using C = RecordColumn<R>;
    static const RecordSchema<R> kSchema("payment", {
        C::number<&R::id_>("id"),
        C::plainText<&R::info_>("info"),
        C::plainText<&R::signature_>("signature"),
        C::plainText<&R::signatureVersion_>("signatureVersion"),
        C::plainText<&R::url_>("url"),
    });
    return kSchema;
}

}  // namespace velmora
