#pragma once
#include <optional>
#include <string>

namespace velmora::test {

// Sets the process's time zone (TZ, then tzset) for the object's lifetime and puts the previous
// setting back afterwards. Not for use while other threads convert times.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const std::string& zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> previous_;
};

// True when the system's zone database has the zone (tzdata is installed).
bool hasTimeZone(const std::string& zone);

}  // namespace velmora::test
