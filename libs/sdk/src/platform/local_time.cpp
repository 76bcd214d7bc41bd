#include "platform/local_time.h"

namespace velmora {

std::optional<std::tm> toLocalTime(int64_t secondsSince1970) {
    const std::time_t moment = static_cast<std::time_t>(secondsSince1970);
    std::tm calendar{};
    // The re-entrant form: the plain one shares one static result between threads.
    if (localtime_r(&moment, &calendar) == nullptr) {
        return std::nullopt;
    }
    return calendar;
}

}  // namespace velmora
