/*
 * Describes the balance summary with a single column, total; the balances list has no column, so
 * it is never stored.
 */
#include "database/mutable_balances_info_data.h"

namespace velmora {

const RecordSchema<MutableBalancesInfoData>& MutableBalancesInfoData::schema() {
    using R = MutableBalancesInfoData;
    using C = RecordColumn<R>;
    static const RecordSchema<R> kSchema("balancesInfo", {
        C::number<&R::total_>("total"),
    });
    return kSchema;
}

}  // namespace velmora
