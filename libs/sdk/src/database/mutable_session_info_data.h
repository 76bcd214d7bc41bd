#pragma once
#include <cstdint>
#include <string_view>

#include "database/schema_record.h"
#include "velmora/handle.h"
#include "velmora/session_info_data.h"

namespace velmora {

// The writable session record that the session information answers fill; the system never
// creates its table "session".
class MutableSessionInfoData : public SessionInfoData, public SchemaRecord<MutableSessionInfoData> {
public:
    static const RecordSchema<MutableSessionInfoData>& schema();

    // The id and its handle text: the URL-safe Base64 of all 8 bytes, 11 characters.
    void setId(std::uint64_t id) {
        id_ = id;
        handle_ = fullIdHandle(id);
    }
    void setCtime(std::int64_t ctime) { ctime_ = ctime; }
    void setLtime(std::int64_t ltime) { ltime_ = ltime; }
    void setIp(std::string_view ip) { ip_ = std::string(ip); }
    void setUserAgent(std::string_view agent) { userAgent_ = std::string(agent); }
    void setActive(bool active) { active_ = active ? 1 : 0; }
};

}  // namespace velmora
