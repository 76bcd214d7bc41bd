#pragma once
#include <cstdint>
#include <ctime>
#include <optional>

namespace velmora {

// The calendar time in the machine's local time zone of a moment given in seconds since 1970
// (UTC); nothing when the runtime cannot convert it. Callable from any thread.
std::optional<std::tm> toLocalTime(int64_t secondsSince1970);

}  // namespace velmora
