#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "velmora/optional_field.h"

namespace velmora {

// A user of the account. Read-only here; the writable subclass fills it. Unset texts read as null.
class UserInfoData {
public:
    UserInfoData() = default;
    UserInfoData(const UserInfoData&) = default;
    UserInfoData& operator=(const UserInfoData&) = default;
    virtual ~UserInfoData() = default;

    std::uint64_t getId() const { return id_; }
    const std::string& getHandle() const {
        return handle_;
    }  // URL-safe Base64 of the id, also for id 0
    std::int64_t getCtime() const { return ctime_; }
    const char* getEmail() const { return optionalText(email_); }
    const char* getFirstName() const { return optionalText(firstName_); }
    const char* getLastName() const { return optionalText(lastName_); }
    bool hasMultiFactorAuth() const { return multiFactorAuth_; }

protected:
    std::uint64_t id_ = 0;
    std::string handle_;
    std::int64_t ctime_ = 0;
    std::optional<std::string> email_;
    std::optional<std::string> firstName_;
    std::optional<std::string> lastName_;
    bool multiFactorAuth_ = false;
};

}  // namespace velmora
