#pragma once
#include <cstdint>
#include <string_view>

#include "database/schema_record.h"
#include "velmora/handle.h"
#include "velmora/permission_info_data.h"

namespace velmora {

// The writable permission record, one per permission of an account-sharing answer; the system
// never creates its table "Permission".
class MutablePermissionInfoData : public PermissionInfoData, public SchemaRecord<MutablePermissionInfoData> {
public:
    static const RecordSchema<MutablePermissionInfoData>& schema();

    // The id and its handle text, empty for id 0.
    void setId(std::uint64_t id) {
        id_ = id;
        handle_ = idHandleOrEmpty(id);
    }
    void setName(std::string_view name) { name_ = std::string(name); }
    void setCtime(std::int64_t ctime) { ctime_ = ctime; }
    void setAccessLevel(std::int32_t level) { accessLevel_ = level; }
};

}  // namespace velmora
