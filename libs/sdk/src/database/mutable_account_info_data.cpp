/*
 * Maps the writable account record onto the 20 columns of table "account". Each column is bound to
 * one field, numbers through number and texts through plainText, so a stored row restores those
 * fields directly. The description is built once and every caller shares it.
 */
#include "database/mutable_account_info_data.h"

namespace velmora {

// Restored columns write the fields without going through the setters. setCredit and
// setPaymentMethod only ever store 0 or 1, but the credit and pmethod columns store whatever
// number the field holds.
const RecordSchema<MutableAccountInfoData>& MutableAccountInfoData::schema() {
    using R = MutableAccountInfoData;
    using C = RecordColumn<R>;
    // Restoring the id stores the id only; the handle text comes with setId.
    static const RecordSchema<R> kSchema("account", {
                                                        C::number<&R::id_>("id"),
                                                        C::number<&R::type_>("type"),
                                                        C::plainText<&R::name_>("name"),
                                                        C::number<&R::ctime_>("ctime"),
                                                        C::number<&R::totalStorage_>("tstorage"),
                                                        C::number<&R::usedStorage_>("ustorage"),
                                                        C::number<&R::renewTime_>("rtime"),
                                                        C::number<&R::period_>("period"),
                                                        C::number<&R::amount_>("amount"),
                                                        C::number<&R::discount_>("discount"),
                                                        C::number<&R::credit_>("credit"),
                                                        C::number<&R::paymentMethod_>("pmethod"),
                                                        C::plainText<&R::plan_>("plan"),
                                                        C::plainText<&R::nif_>("nif"),
                                                        C::number<&R::accountStatus_>("status"),
                                                        C::plainText<&R::referrerCode_>("referrercode"),
                                                        C::number<&R::balance_>("balance"),
                                                        C::number<&R::upgrades_>("upgrades"),
                                                        C::number<&R::reseller_>("isreseller"),
                                                        C::number<&R::features_>("features"),
                                                    });
    // The function-local static is initialised on the first call, thread-safely since C++11, and
    // the same object is returned on every later call.
    return kSchema;
}

}  // namespace velmora
