#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "velmora/optional_field.h"

namespace velmora {

// One user's access to the account. Read-only here; the writable subclass fills it. Unset texts
// read as null.
class PermissionInfoData {
public:
    PermissionInfoData() = default;
    PermissionInfoData(const PermissionInfoData&) = default;
    PermissionInfoData& operator=(const PermissionInfoData&) = default;
    virtual ~PermissionInfoData() = default;

    std::uint64_t getId() const { return id_; }
    const std::string& getHandle() const {
        return handle_;
    }  // URL-safe Base64 of the id; empty for id 0
    const char* getName() const { return optionalText(name_); }
    std::int64_t getCtime() const { return ctime_; }
    std::int32_t getAccessLevel() const { return accessLevel_; }

protected:
    std::uint64_t id_ = 0;
    std::string handle_;
    std::optional<std::string> name_;
    std::int64_t ctime_ = 0;
    std::int32_t accessLevel_ = 0;
};

}  // namespace velmora
