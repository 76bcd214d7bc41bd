#pragma once
#include <cstdint>
#include <ctime>
#include <optional>

namespace velmora {

// Conversions between seconds since 1970 and broken-down local time in the system's time zone
// (the TZ variable, else the system setting, as read when the process first converted a time).
// Both are safe to call from several threads at once: they keep no state of their own.

// Which instant a local wall time names when the clocks are set back and it occurs twice.
enum class RepeatedLocalTime { kEarlier, kLater };

// Fills local with every field of the local time of seconds (tm_wday, tm_yday, tm_isdst and
// tm_gmtoff included). False, with local unchanged, when the time cannot be represented.
bool toLocalTime(std::int64_t seconds, std::tm& local);

// The instant of local's wall time. The fields may lie out of range (a 32nd day, a 25th hour):
// they carry over as calendar arithmetic does. tm_isdst is ignored; the zone's rules decide the
// offset. A wall time that occurs twice names the instant that repeated picks; one skipped by
// clocks set forward is read with the offset in force before the change, so it lands as far
// past the change as it lay past the old hour (02:30 in a gap from 02:00 to 03:00 is 03:30).
// On success local holds the normalised fields of the returned instant, as toLocalTime gives
// them; nullopt (local unchanged) when the fields or the result are out of range.
std::optional<std::int64_t> fromLocalTime(std::tm& local,
                                          RepeatedLocalTime repeated = RepeatedLocalTime::kEarlier);

}  // namespace velmora
