#include "database/mutable_user_info_data.h"

namespace velmora {

const RecordSchema<MutableUserInfoData>& MutableUserInfoData::schema() {
    using R = MutableUserInfoData;
    using C = RecordColumn<R>;
    // Restoring the id keeps the handle text as it was: a stored user is looked up by id.
    static const RecordSchema<R> kSchema("users",
                                         {
                                             C::number<&R::id_>("id"),
                                             C::number<&R::ctime_>("ctime"),
                                             C::plainText<&R::email_>("email"),
                                             C::plainText<&R::firstName_>("firstname"),
                                             C::plainText<&R::lastName_>("lastname"),
                                             C::number<&R::multiFactorAuth_>("mfauth"),
                                         },
                                         {2});
    return kSchema;
}

}  // namespace velmora
