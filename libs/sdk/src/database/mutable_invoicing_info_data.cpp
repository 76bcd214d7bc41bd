/*
 * Maps seven invoicing fields to table "invoicing". The subscription, payment method and invoice
 * list set through the setters have no column, so a stored row never carries them.
 */
#include "database/mutable_invoicing_info_data.h"

namespace velmora {

const RecordSchema<MutableInvoicingInfoData>& MutableInvoicingInfoData::schema() {
    using R = MutableInvoicingInfoData;
    using C = RecordColumn<R>;
    static const RecordSchema<R> kSchema("invoicing", {
        C::number<&R::id_>("id"),
        C::plainText<&R::name_>("name"),
        C::plainText<&R::address_>("address"),
        C::plainText<&R::address2_>("address2"),
        C::plainText<&R::nif_>("nif"),
        C::number<&R::rtime_>("rtime"),
        C::number<&R::credit_>("credit"),
    });
    return kSchema;
}

}  // namespace velmora
