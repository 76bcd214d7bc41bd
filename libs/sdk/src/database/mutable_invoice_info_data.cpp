/*
 * Maps the five invoice fields to table "invoice"; the paid column stores the field's number as it
 * is, which setPaid keeps at 0 or 1.
 */
#include "database/mutable_invoice_info_data.h"

namespace velmora {

const RecordSchema<MutableInvoiceInfoData>& MutableInvoiceInfoData::schema() {
    using R = MutableInvoiceInfoData;
    using C = RecordColumn<R>;
    static const RecordSchema<R> kSchema("invoice", {
        C::number<&R::id_>("id"),
        C::number<&R::ctime_>("ctime"),
        C::plainText<&R::subject_>("subject"),
        C::number<&R::total_>("total"),
        C::number<&R::paid_>("paid"),
    });
    return kSchema;
}

}  // namespace velmora
