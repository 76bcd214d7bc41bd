/*
 * Tests toLocalTime and fromLocalTime, which convert between epoch seconds and broken-down local
 * time in the process's zone. The first test compares both directions with lines from a Python
 * script on days with clock changes. The others check that fromLocalTime normalises odd fields
 * back into its argument and picks the offset for skipped and repeated times, and that both fail
 * on values they cannot represent.
 */
#include "platform/local_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "support/command_output.h"
#include "support/scoped_time_zone.h"

namespace velmora {
namespace {

// Builds fields from calendar numbers: tm_year counts from 1900 and tm_mon from 0, so wall(2024,
// 3, 31, ...) stores 124 and 2. tm_isdst is -1, the usual value for an unknown daylight-saving
// state.
std::tm wall(int year, int month, int day, int hour, int minute, int second) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = -1;
    return fields;
}

// Renders every compared field, offset included, on one line, so one string comparison covers them
// all and a mismatch prints the whole time.
std::string text(const std::tm& f) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d wd%d yd%d dst%d %+ld",
                  f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec,
                  f.tm_wday, f.tm_yday, f.tm_isdst, static_cast<long>(f.tm_gmtoff));
    return buffer;
}

// Every 15 minutes of days with clock changes, the fields of toLocalTime agree with Python's
// zoneinfo, and fromLocalTime takes them back to the same instant, the repeated wall times by
// the occurrence Python marks.
TEST(LocalTimeTest, AgreesWithZoneinfoAroundClockChanges) {
    struct ZoneDays {
        std::string zone;
        std::string days;
    };
    const std::vector<ZoneDays> zones = {
        {"Europe/Berlin", "2024-03-31 2024-10-27 2024-07-01"},
        {"America/New_York", "2024-03-10 2024-11-03"},
        {"Australia/Lord_Howe", "2024-04-07 2024-10-06"},  // half-hour changes
        {"America/Santiago", "2024-04-06 2024-09-08"},     // changes at midnight
        {"Asia/Kolkata", "2024-03-31"},
    };
    for (const auto& z : zones) {
        ASSERT_TRUE(test::hasTimeZone(z.zone)) << "tzdata lacks " << z.zone;
        test::ScopedTimeZone timeZone(z.zone);
        // The script prints one line per instant: epoch, the six wall fields, weekday, year day,
        // UTC offset and fold, read in that order by the loop below.
        std::istringstream lines(test::commandOutput("/usr/bin/python3 " VELMORA_TEST_SOURCE_DIR
                                                     "/libs/sdk/tests/platform/local_times.py '" +
                                                     z.zone + "' " + z.days));
        int count = 0;
        std::int64_t epoch;
        int year, month, day, hour, minute, second, weekday, yearDay, fold;
        long offset;
        while (lines >> epoch >> year >> month >> day >> hour >> minute >> second >> weekday >>
               yearDay >> offset >> fold) {
            ++count;
            std::tm expected = wall(year, month, day, hour, minute, second);
            expected.tm_wday = weekday;
            expected.tm_yday = yearDay;
            expected.tm_gmtoff = offset;
            std::tm local{};
            ASSERT_TRUE(toLocalTime(epoch, local));
            expected.tm_isdst = local.tm_isdst;  // Python names no daylight-saving flag
            EXPECT_EQ(text(local), text(expected)) << z.zone << " " << epoch;
            // A fresh copy of the wall fields goes back through fromLocalTime; a fold of 1 marks
            // the second occurrence of a repeated time, so it asks for kLater. The call also
            // normalises back in place, which the last check compares with toLocalTime's fields.
            std::tm back = wall(year, month, day, hour, minute, second);
            const auto seconds = fromLocalTime(
                back, fold != 0 ? RepeatedLocalTime::kLater : RepeatedLocalTime::kEarlier);
            EXPECT_EQ(seconds, epoch) << z.zone << " " << text(local);
            EXPECT_EQ(text(back), text(local)) << z.zone << " " << epoch;
        }
        // A single day at one line per 15 minutes gives 96 lines, so fewer than 90 means the
        // script failed or printed little.
        EXPECT_GE(count, 90) << z.zone << ": zoneinfo did not answer";
    }
}

struct FromLocalCase {
    std::tm fields;
    RepeatedLocalTime repeated;
    std::int64_t seconds;
    std::string normalised;
};

TEST(LocalTimeTest, NormalisesFieldsAndDecidesTheOffset) {
    test::ScopedTimeZone timeZone("Europe/Berlin");
    const auto earlier = RepeatedLocalTime::kEarlier;
    const auto later = RepeatedLocalTime::kLater;
    std::tm winterMarkedSummer = wall(2024, 1, 15, 12, 0, 0);
    winterMarkedSummer.tm_isdst = 1;  // ignored: the zone's rules decide
    // Worked cases in Berlin: February 30 rolls to March 1, hour 25 of December 31 to 01:00 next
    // day, month 13 to January 2025, day 0 of March to February 29 of leap year 2024, and second
    // -1 of New Year to 23:59:59 the day before.
    const std::vector<FromLocalCase> cases = {
        {wall(2024, 6, 15, 12, 0, 0), earlier, 1718445600,
         "2024-06-15 12:00:00 wd6 yd166 dst1 +7200"},
        {winterMarkedSummer, earlier, 1705316400, "2024-01-15 12:00:00 wd1 yd14 dst0 +3600"},
        {wall(2024, 2, 30, 0, 0, 0), earlier, 1709247600,
         "2024-03-01 00:00:00 wd5 yd60 dst0 +3600"},
        {wall(2024, 12, 31, 25, 0, 0), earlier, 1735689600,
         "2025-01-01 01:00:00 wd3 yd0 dst0 +3600"},
        {wall(2024, 13, 1, 0, 0, 0), earlier, 1735686000, "2025-01-01 00:00:00 wd3 yd0 dst0 +3600"},
        {wall(2024, 3, 0, 0, 0, 0), earlier, 1709161200, "2024-02-29 00:00:00 wd4 yd59 dst0 +3600"},
        {wall(2024, 1, 1, 0, 0, -1), earlier, 1704063599,
         "2023-12-31 23:59:59 wd0 yd364 dst0 +3600"},
        // Skipped by the clocks: read with the winter offset, so an hour later.
        {wall(2024, 3, 31, 2, 30, 0), earlier, 1711848600,
         "2024-03-31 03:30:00 wd0 yd90 dst1 +7200"},
        {wall(2024, 3, 31, 2, 30, 0), later, 1711848600, "2024-03-31 03:30:00 wd0 yd90 dst1 +7200"},
        {wall(2024, 3, 31, 2, 0, 0), earlier, 1711846800,
         "2024-03-31 03:00:00 wd0 yd90 dst1 +7200"},
        // Repeated by the clocks: summer time first, winter time second.
        {wall(2024, 10, 27, 2, 30, 0), earlier, 1729989000,
         "2024-10-27 02:30:00 wd0 yd300 dst1 +7200"},
        {wall(2024, 10, 27, 2, 30, 0), later, 1729992600,
         "2024-10-27 02:30:00 wd0 yd300 dst0 +3600"},
        {wall(2024, 10, 27, 3, 0, 0), later, 1729994400,
         "2024-10-27 03:00:00 wd0 yd300 dst0 +3600"},
    };
    // Each case is copied because fromLocalTime rewrites the fields it is given and the cases are
    // const.
    for (auto c : cases) {
        const auto seconds = fromLocalTime(c.fields, c.repeated);
        EXPECT_EQ(seconds, c.seconds) << c.normalised;
        EXPECT_EQ(text(c.fields), c.normalised);
    }
}

TEST(LocalTimeTest, OutOfRangeFails) {
    test::ScopedTimeZone timeZone("Europe/Berlin");
    std::tm local = wall(2024, 1, 1, 0, 0, 0);
    const std::tm before = local;
    // Both extremes of int64 must fail and leave local untouched, which the comparison with before
    // checks.
    EXPECT_FALSE(toLocalTime(std::numeric_limits<std::int64_t>::max(), local));
    EXPECT_FALSE(toLocalTime(std::numeric_limits<std::int64_t>::min(), local));
    EXPECT_EQ(text(local), text(before));
    std::tm huge = wall(2024, 1, 1, 0, 0, 0);
    // A year of INT_MAX pushed to the last hour of December must give no value.
    huge.tm_year = std::numeric_limits<int>::max();
    huge.tm_mon = 11;
    huge.tm_mday = 31;
    huge.tm_hour = 23;
    EXPECT_EQ(fromLocalTime(huge), std::nullopt);
}

}  // namespace
}  // namespace velmora
