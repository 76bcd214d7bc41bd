/*
 * Switches TZ for a scope and restores it afterwards, and checks the system zone database for a
 * zone.
 */
#include "support/scoped_time_zone.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace velmora::test {

ScopedTimeZone::ScopedTimeZone(const std::string& zone) {
    // An unset TZ leaves previous_ empty, so the destructor unsets TZ rather than setting it.
    if (const char* value = std::getenv("TZ"))
        previous_ = value;
    ::setenv("TZ", zone.c_str(), 1);
    ::tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
    if (previous_)
        ::setenv("TZ", previous_->c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

bool hasTimeZone(const std::string& zone) {
    std::error_code error;
    return std::filesystem::is_regular_file("/usr/share/zoneinfo/" + zone, error);
}

}  // namespace velmora::test
