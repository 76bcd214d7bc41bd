#pragma once
#include "backup/cron_schedule.h"

namespace velmora {

// Parses a backup schedule: six fields separated by spaces, seconds first, then minutes,
// hours, days of month, months and days of week. A field is a comma-separated list of
// elements; an element is "*", a number, a range "a-b", or either of the first two or a range
// followed by "/step" (a single number n with a step means n to the field's end). Numbers read
// as C does with automatic base: "0x1e" is 30, "010" is 8, "08" is an error. Months take JAN to
// DEC and days of week SUN to SAT in any case; days of week run 0 to 7, both ends being
// Sunday; "?" stands for "*" in both day fields. White space inside the text is dropped, and
// a text of 256 characters or more is refused.
//
// Fills target and sets *error to nullptr on success, or to the static text of the first
// error (for example "Specified range exceeds maximum"); target may then be partly filled.
// error may be null when the caller wants no text. Never logs, never throws.
void parseCronExpression(const char* text, CronSchedule* target, const char** error);

}  // namespace velmora
