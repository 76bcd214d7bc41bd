#pragma once
#include <cstdint>

#include "backup/cron_schedule.h"

namespace velmora {

// How far the search looks: it gives up once it would move to a month of a year more than
// this many years after the year it started in.
inline constexpr int kCronSearchYears = 4;

// The first time strictly after time (seconds since 1970) whose local second, minute, hour,
// day of month, month and day of week all lie in the schedule's sets (a day must be in both
// day sets). Local time is the system zone's, conversions through platform/local_time.h.
//
// The search walks local wall-clock time, so around daylight saving changes: a wall time the
// clocks skip does not exist and is not matched (a daily 02:30 does not run on that day); a
// wall time that occurs twice matches once, at its first occurrence, unless the search starts
// inside the second occurrence of the repeated hour, where the remaining wall times of that
// second pass are found.
//
// -1 when schedule is null or has an empty set, when nothing matches within kCronSearchYears,
// or when a conversion fails. Pure: safe on any thread.
std::int64_t getNextCronTime(const CronSchedule* schedule, std::int64_t time);

}  // namespace velmora
