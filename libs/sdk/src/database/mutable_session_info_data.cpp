/*
 * Gives MutableSessionInfoData its table "session" of seven columns, built once on the first call
 * and shared afterwards.
 */
#include "database/mutable_session_info_data.h"

namespace velmora {

const RecordSchema<MutableSessionInfoData>& MutableSessionInfoData::schema() {
    using R = MutableSessionInfoData;
    using C = RecordColumn<R>;
    // The handle has its own column and is read back as stored, with a NULL becoming empty text;
    // restoring the id does not rebuild it.
    static const RecordSchema<R> kSchema("session", {
        C::number<&R::id_>("id"),
        C::text(
            "handle", [](const R& r) { return r.handle_.c_str(); },
            [](R& r, const char* value) { r.handle_ = value ? value : ""; }),
        C::number<&R::ctime_>("ctime"),
        C::number<&R::ltime_>("ltime"),
        C::plainText<&R::ip_>("ip"),
        C::plainText<&R::userAgent_>("userAgent"),
        C::number<&R::active_>("active"),
    });
    return kSchema;
}

}  // namespace velmora
