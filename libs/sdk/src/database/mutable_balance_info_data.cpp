/*
 * Binds the five fields of a balance movement to table "balanceInfo", with subject as the only
 * text column; the description is built on the first call and reused.
 */
#include "database/mutable_balance_info_data.h"

namespace velmora {

const RecordSchema<MutableBalanceInfoData>& MutableBalanceInfoData::schema() {
    using R = MutableBalanceInfoData;
    using C = RecordColumn<R>;
    static const RecordSchema<R> kSchema("balanceInfo", {
        C::number<&R::id_>("id"),
        C::number<&R::ctime_>("ctime"),
        C::number<&R::type_>("type"),
        C::plainText<&R::subject_>("subject"),
        C::number<&R::amount_>("amount"),
    });
    return kSchema;
}

}  // namespace velmora
