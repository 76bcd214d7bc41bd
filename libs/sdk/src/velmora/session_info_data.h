#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "velmora/optional_field.h"

namespace velmora {

// One session of the account, active or closed. Read-only here; the writable subclass fills it.
// Unset texts read as null.
class SessionInfoData {
public:
    SessionInfoData() = default;
    SessionInfoData(const SessionInfoData&) = default;
    SessionInfoData& operator=(const SessionInfoData&) = default;
    virtual ~SessionInfoData() = default;

    std::uint64_t getId() const { return id_; }
    const std::string& getHandle() const {
        return handle_;
    }  // URL-safe Base64 of all 8 bytes of the id
    std::int64_t getCtime() const { return ctime_; }
    std::int64_t getLtime() const { return ltime_; }  // last use
    const char* getIp() const { return optionalText(ip_); }
    const char* getUserAgent() const { return optionalText(userAgent_); }
    std::int32_t getActive() const { return active_; }
    bool isActive() const { return active_ != 0; }

protected:
    std::uint64_t id_ = 0;
    std::string handle_;
    std::int64_t ctime_ = 0;
    std::int64_t ltime_ = 0;
    std::optional<std::string> ip_;
    std::optional<std::string> userAgent_;
    std::int32_t active_ = 0;
};

}  // namespace velmora
