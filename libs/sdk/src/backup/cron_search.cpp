#include "backup/cron_search.h"

#include <ctime>
#include <optional>
#include <span>

#include "platform/local_time.h"

namespace velmora {

namespace {

// The broken-down fields the search moves, from the least significant.
enum CronField : unsigned {
    kSecond = 0,
    kMinute,
    kHour,
    kDayOfWeek,
    kDayOfMonth,
    kMonth,
    kYear,
};

// The fields set back to their lowest value whenever a more significant field moves, as bits
// (1 << field); each is set back in ascending field order.
using ResetList = unsigned;

constexpr int kDaySearchLimit = 366;

// Every change of a field is followed by normalisation, so that days, months and daylight
// saving carry over before the next field is looked at.
bool normalize(std::tm& calendar) {
    return fromLocalTime(calendar).has_value();
}

int& fieldOf(std::tm& calendar, CronField field) {
    switch (field) {
        case kSecond:
            return calendar.tm_sec;
        case kMinute:
            return calendar.tm_min;
        case kHour:
            return calendar.tm_hour;
        case kDayOfWeek:  // days are added through the day of month
        case kDayOfMonth:
            return calendar.tm_mday;
        case kMonth:
            return calendar.tm_mon;
        case kYear:
            break;
    }
    return calendar.tm_year;
}

bool addToField(std::tm& calendar, CronField field, int amount) {
    fieldOf(calendar, field) += amount;
    return normalize(calendar);
}

int lowestValue(CronField field) {
    return field == kDayOfMonth ? 1 : 0;
}

// Sets the fields of resets back to their lowest values, without normalising. Only the second,
// minute, hour and day of month are ever set back; the day of week follows the date and the
// year never moves backwards.
void setBack(std::tm& calendar, ResetList resets) {
    for (unsigned field = kSecond; field <= kYear; ++field) {
        if ((resets & (1u << field)) != 0)
            fieldOf(calendar, static_cast<CronField>(field)) =
                lowestValue(static_cast<CronField>(field));
    }
}

// The fields of a list are set back together and normalised once: set back one by one, a
// wall time in a gap of the clocks could push a field that a later reset does not touch
// (02:45 set back to 02:00 in a half-hour gap becomes 02:30, and its minute stays 30 when the
// hour then goes to 0).
bool resetFields(std::tm& calendar, ResetList resets) {
    if (resets == 0)
        return true;
    setBack(calendar, resets);
    return normalize(calendar);
}

std::optional<int> lowestBitFrom(std::span<const std::uint8_t> set, int size, int from) {
    for (int bit = from < 0 ? 0 : from; bit < size; ++bit) {
        if (hasCronBit(set, static_cast<unsigned>(bit)))
            return bit;
    }
    return std::nullopt;
}

// Moves field to its next value in set at or after its current one value, carrying into
// nextField when there is none. Any move sets back the fields of resets in the same step: the
// field and the fields below it change together and are normalised once, so a day of month
// that the new month lacks (the 31st set to June) never spills into the month after it.
// Returns the value the field now has in the set; nullopt when a conversion fails or the set is
// empty.
std::optional<int> findNextCronValue(std::span<const std::uint8_t> set, int size, int value,
                                     CronField field, CronField nextField, ResetList resets,
                                     std::tm& calendar) {
    auto next = lowestBitFrom(set, size, value);
    const bool carry = !next;
    if (carry) {
        next = lowestBitFrom(set, size, 0);
        if (!next)
            return std::nullopt;
    }
    if (!carry && *next == value)
        return next;
    std::tm moved = calendar;
    if (carry)
        fieldOf(moved, nextField) += 1;
    fieldOf(moved, field) = *next;
    setBack(moved, resets);
    if (!normalize(moved))
        return std::nullopt;
    calendar = moved;
    return next;
}

bool isCronDay(const CronSchedule& schedule, const std::tm& calendar) {
    return hasCronBit(schedule.daysOfMonth, static_cast<unsigned>(calendar.tm_mday)) &&
           hasCronBit(schedule.daysOfWeek, static_cast<unsigned>(calendar.tm_wday));
}

bool sameDate(const std::tm& a, const std::tm& b) {
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
}

bool findNextCronTime(const CronSchedule& schedule, std::tm& calendar, int startYear);

// Ends the step of a field: from here on it is set back, with every field below it, whenever a
// more significant field moves (a moved field too: the smallest match in the new hour starts at
// the lowest second, not at the second reached in the old one). When it moved, the fields below
// it were set back off their sets, so the search runs again from the second.
bool settleField(bool moved, CronField field, ResetList& resets, const CronSchedule& schedule,
                 std::tm& calendar, int startYear) {
    resets |= 1u << field;
    return !moved || findNextCronTime(schedule, calendar, startYear);
}

// Moves calendar forward to its first time that matches the schedule; false when that lies
// beyond the search bound or a conversion fails.
bool findNextCronTime(const CronSchedule& schedule, std::tm& calendar, int startYear) {
    ResetList resets = 0;

    const int second = calendar.tm_sec;
    if (!findNextCronValue(schedule.seconds, 60, second, kSecond, kMinute, resets, calendar))
        return false;
    resets |= 1u << kSecond;

    const int minute = calendar.tm_min;
    const auto nextMinute =
        findNextCronValue(schedule.minutes, 60, minute, kMinute, kHour, resets, calendar);
    if (!nextMinute ||
        !settleField(*nextMinute != minute, kMinute, resets, schedule, calendar, startYear))
        return false;

    const int hour = calendar.tm_hour;
    const auto nextHour =
        findNextCronValue(schedule.hours, 24, hour, kHour, kDayOfWeek, resets, calendar);
    if (!nextHour || !settleField(*nextHour != hour, kHour, resets, schedule, calendar, startYear))
        return false;

    // A day must lie in both day sets. The whole date is compared afterwards: the same day
    // number in a later month is a move too, and the time of day set back on the way must be
    // searched again.
    const std::tm dayBefore = calendar;
    for (int count = 0; count < kDaySearchLimit && !isCronDay(schedule, calendar); ++count) {
        if (!addToField(calendar, kDayOfMonth, 1) || !resetFields(calendar, resets))
            return false;
    }
    if (!settleField(!sameDate(calendar, dayBefore), kDayOfMonth, resets, schedule, calendar,
                     startYear))
        return false;

    const int month = calendar.tm_mon;
    const auto nextMonth =
        findNextCronValue(schedule.months, 12, month, kMonth, kYear, resets, calendar);
    if (!nextMonth)
        return false;
    if (*nextMonth == month)
        return true;
    if (calendar.tm_year - startYear > kCronSearchYears)
        return false;
    return findNextCronTime(schedule, calendar, startYear);
}

bool hasBitBelow(std::span<const std::uint8_t> set, int from, int size) {
    return lowestBitFrom(set, size, from).has_value();
}

// A schedule with a set that holds none of its field's values matches nothing; the search
// would otherwise never settle.
bool canMatch(const CronSchedule& schedule) {
    return hasBitBelow(schedule.seconds, 0, 60) && hasBitBelow(schedule.minutes, 0, 60) &&
           hasBitBelow(schedule.hours, 0, 24) && hasBitBelow(schedule.daysOfWeek, 0, 7) &&
           hasBitBelow(schedule.daysOfMonth, 1, 32) && hasBitBelow(schedule.months, 0, 12);
}

}  // namespace

std::int64_t getNextCronTime(const CronSchedule* schedule, std::int64_t time) {
    if (schedule == nullptr || !canMatch(*schedule))
        return -1;
    std::tm calendar{};
    if (!toLocalTime(time, calendar))
        return -1;
    const auto before = fromLocalTime(calendar);
    if (!before || !findNextCronTime(*schedule, calendar, calendar.tm_year))
        return -1;
    const auto after = fromLocalTime(calendar);
    if (!after)
        return -1;
    if (*after == *before) {
        // The start itself matches: the next match is wanted.
        if (!addToField(calendar, kSecond, 1) ||
            !findNextCronTime(*schedule, calendar, calendar.tm_year))
            return -1;
    }
    auto result = fromLocalTime(calendar);
    if (result && *result <= time) {
        // Only a wall time of an hour the clocks repeat reads as lying before the start: the
        // start is in the second pass of that hour, and so is the match.
        result = fromLocalTime(calendar, RepeatedLocalTime::kLater);
    }
    if (!result || *result <= time)
        return -1;
    return *result;
}

}  // namespace velmora
