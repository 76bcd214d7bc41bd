/*
 * Gives MutablePermissionInfoData its table "Permission": four columns mapped to the record's
 * fields, built once on the first call and shared afterwards.
 */
#include "database/mutable_permission_info_data.h"

namespace velmora {

const RecordSchema<MutablePermissionInfoData>& MutablePermissionInfoData::schema() {
    using R = MutablePermissionInfoData;
    using C = RecordColumn<R>;
    // Restoring the id goes through setId, so the handle text is rebuilt along with it.
    static const RecordSchema<R> kSchema("Permission", {
        C::integer(
            "id", [](const R& r) { return static_cast<std::int64_t>(r.id_); },
            [](R& r, std::int64_t value) { r.setId(static_cast<std::uint64_t>(value)); }),
        C::plainText<&R::name_>("name"),
        C::number<&R::ctime_>("ctime"),
        C::number<&R::accessLevel_>("accesslevel"),
    });
    return kSchema;
}

}  // namespace velmora
