#pragma once
#include <cstdint>
#include <string_view>

#include "database/schema_record.h"
#include "velmora/handle.h"
#include "velmora/user_info_data.h"

namespace velmora {

// The writable user record that the user information answers fill; stored in table "users"
// (id INTEGER key, ctime, email TEXT, firstname TEXT, lastname TEXT, mfauth), searched by
// email.
class MutableUserInfoData : public UserInfoData, public SchemaRecord<MutableUserInfoData> {
public:
    static const RecordSchema<MutableUserInfoData>& schema();

    // The id and its handle text (eight characters, also for id 0).
    void setId(std::uint64_t id) {
        id_ = id;
        handle_ = idHandle(id);
    }
    void setCtime(std::int64_t ctime) { ctime_ = ctime; }
    void setMultiFactorAuth(bool enabled) { multiFactorAuth_ = enabled; }
    void setEmail(std::string_view email) { email_ = std::string(email); }
    void setFirstName(std::string_view name) { firstName_ = std::string(name); }
    void setLastName(std::string_view name) { lastName_ = std::string(name); }
};

}  // namespace velmora
