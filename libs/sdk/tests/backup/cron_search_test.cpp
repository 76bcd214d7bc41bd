#include "backup/cron_search.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backup/cron_parser.h"
#include "support/command_output.h"
#include "support/scoped_time_zone.h"
#include "support/temp_folder.h"

namespace velmora {
namespace {

CronSchedule parsed(const std::string& text) {
    CronSchedule schedule;
    const char* error = nullptr;
    parseCronExpression(text.c_str(), &schedule, &error);
    EXPECT_EQ(error, nullptr) << "'" << text << "': " << error;
    return schedule;
}

std::int64_t next(const std::string& expression, std::int64_t start) {
    const CronSchedule schedule = parsed(expression);
    return getNextCronTime(&schedule, start);
}

// Seconds since 1970 of the wall time "YYYY-MM-DD HH:MM:SS" at a fixed offset from UTC.
std::int64_t at(const std::string& text, int offsetHours = 0, int offsetMinutes = 0) {
    std::tm fields{};
    std::istringstream in(text);
    char dash1 = 0, dash2 = 0, colon1 = 0, colon2 = 0;
    in >> fields.tm_year >> dash1 >> fields.tm_mon >> dash2 >> fields.tm_mday >> fields.tm_hour >>
        colon1 >> fields.tm_min >> colon2 >> fields.tm_sec;
    EXPECT_TRUE(in && dash1 == '-' && dash2 == '-' && colon1 == ':' && colon2 == ':') << text;
    fields.tm_year -= 1900;
    fields.tm_mon -= 1;
    return static_cast<std::int64_t>(::timegm(&fields)) - offsetHours * 3600 - offsetMinutes * 60;
}

struct SearchCase {
    std::string expression;
    std::int64_t start;
    std::int64_t expected;  // -1: no match within the search bound
};

void expectSearches(const std::vector<SearchCase>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(next(c.expression, c.start), c.expected)
            << "'" << c.expression << "' from " << c.start;
    }
}

// Expressions written in decimal only (croniter reads hexadecimal and octal differently):
// month ends, leap days, both day fields together, steps, ranges and "?".
const std::vector<std::string> kOracleExpressions = {
    "0 0 0 * * *",
    "30 15 10 * * *",
    "* * * * * *",
    "0 */15 * * * *",
    "5/20 * * * * *",
    "10-20/5 * * * * *",
    "0 0 12 ? * 1-5",
    "0 0 9-17 * * 1-5",
    "0 0 0 ? * 6",
    "1,2,3 4-6 7-23/8 */10 1/3 *",
    "59 59 23 31 12 *",
    "0 0 0 1 1 *",
    "0 0 0 31 * *",
    "0 0 0 30 * *",
    "0 0 0 28-31 2 *",
    "0 0 0 29 2 *",
    "0 0 0 29 2 ?",
    "0 0 0 29 2 1",
    "0 0 0 29 2 4",
    "0 0 0 31 2 *",
    "0 0 0 31 4,6,9,11 *",
    "0 30 12 13 * 5",
    "0 0 0 13 * 5",
    "0 0 0 1-7 * 1",
    "0 0 0 1 * 1",
    "0 0 0 29 * 0",
    "0 0 0 31 1,3,5,7,8,10,12 5",
    "0 0 0 1 1 1",
    "0 0 6-18/4 15-20 3-9/2 2-4",
    "45 59 23 28-31 * 0-2",
    // Restricted months reached from the end of a longer month, and seconds with more than one
    // value.
    "0 0 3 * 6-8 *",
    "0 0 3 * 2 *",
    "0 0 0 * 4,6,9,11 *",
    "0 30 12 * 2,4 1-5",
    "0,30 0 3 * * *",
    "15,45 */20 9-17 * * *",
    "10,20,40 0 0 1 3,9 *",
};

const std::vector<std::string> kOracleStarts = {
    "2024-01-01 00:00:00", "2023-12-31 23:59:59", "2024-02-28 23:59:59", "2024-02-29 00:00:00",
    "2024-09-13 12:30:00", "2024-01-13 00:00:00", "2023-10-14 08:00:00", "2025-06-30 23:59:59",
    "2100-02-28 12:00:00", "2096-03-01 00:00:00", "1999-12-31 23:59:59", "2026-06-15 08:17:43",
    "2024-01-13 12:30:00", "2023-12-13 12:30:00", "2025-05-31 23:59:45", "2024-03-15 06:30:00",
    "2024-05-31 02:00:00", "2024-03-31 00:00:00", "2024-01-30 12:00:00", "2025-01-29 23:59:59",
    "2024-08-31 02:59:50", "2023-12-30 02:00:10", "2024-10-31 12:30:40",
};

struct OracleAnswer {
    std::int64_t start = 0;
    std::optional<std::int64_t> found;
    int yearsAhead = 0;
};

// croniter's next match for each (expression, local start) in zone.
std::vector<OracleAnswer> askCroniter(
    const std::string& zone, const std::vector<std::pair<std::string, std::string>>& cases) {
    test::TempFolder folder;
    const std::string file = folder.file("cases.txt");
    {
        std::ofstream out(file);
        for (const auto& [expression, start] : cases)
            out << expression << '\t' << start << '\n';
    }
    std::istringstream lines(test::commandOutput("/usr/bin/python3 " VELMORA_TEST_SOURCE_DIR
                                                 "/libs/sdk/tests/backup/croniter_next.py '" +
                                                 zone + "' '" + file + "'"));
    std::vector<OracleAnswer> answers;
    std::string start, found, years;
    while (lines >> start >> found >> years) {
        OracleAnswer answer;
        answer.start = std::stoll(start);
        if (found != "none") {
            answer.found = std::stoll(found);
            answer.yearsAhead = std::stoi(years);
        }
        answers.push_back(answer);
    }
    return answers;
}

class CronOracleTest : public testing::TestWithParam<const char*> {};

// croniter agrees wherever its match lies within the years the search covers; where it finds
// one later, or none, the search gives -1.
TEST_P(CronOracleTest, MatchesCroniter) {
    const std::string zone = GetParam();
    ASSERT_TRUE(test::hasTimeZone(zone)) << "tzdata lacks " << zone;
    test::ScopedTimeZone timeZone(zone);
    std::vector<std::pair<std::string, std::string>> cases;
    for (const auto& expression : kOracleExpressions) {
        for (const auto& start : kOracleStarts)
            cases.emplace_back(expression, start);
    }
    const auto answers = askCroniter(zone, cases);
    ASSERT_EQ(answers.size(), cases.size()) << "python3-croniter did not answer";
    int matched = 0;
    int beyond = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& [expression, startText] = cases[i];
        const auto& answer = answers[i];
        const std::int64_t ours = next(expression, answer.start);
        if (answer.found && answer.yearsAhead <= kCronSearchYears) {
            EXPECT_EQ(ours, *answer.found) << "'" << expression << "' from " << startText;
            ++matched;
        } else {
            EXPECT_EQ(ours, -1) << "'" << expression << "' from " << startText << ": croniter "
                                << (answer.found ? std::to_string(*answer.found) : "none");
            ++beyond;
        }
    }
    // The table reaches both sides of the bound.
    EXPECT_GT(matched, 300);
    EXPECT_GT(beyond, 20);
}

INSTANTIATE_TEST_SUITE_P(Zones, CronOracleTest,
                         testing::Values("UTC", "Asia/Kolkata", "Europe/Berlin"));

// One random field over the values first to last: any value, one, a list, a range, or (with
// `openSteps`) a step from a value or over the whole field, in decimal.
std::string randomField(std::mt19937_64& random, int first, int last, bool openSteps = true) {
    const auto value = [&] { return first + static_cast<int>(random() % (last - first + 1)); };
    switch (random() % (openSteps ? 7 : 6)) {
        case 0:
        case 1:
            return "*";
        case 2:
            return std::to_string(value());
        case 3: {
            std::string list = std::to_string(value());
            for (int more = 1 + static_cast<int>(random() % 3); more > 0; --more)
                list += "," + std::to_string(value());
            return list;
        }
        case 4:
        case 5: {
            int low = value();
            int high = value();
            if (high < low)
                std::swap(low, high);
            const std::string range = std::to_string(low) + "-" + std::to_string(high);
            return random() % 2 == 0 ? range
                                     : range + "/" + std::to_string(1 + random() % 7);
        }
        default:
            return (random() % 2 == 0 ? std::string("*") : std::to_string(value())) + "/" +
                   std::to_string(1 + random() % (last - first + 1));
    }
}

std::string randomExpression(std::mt19937_64& random) {
    return randomField(random, 0, 59) + " " + randomField(random, 0, 59) + " " +
           randomField(random, 0, 23) + " " + randomField(random, 1, 31) + " " +
           randomField(random, 1, 12) + " " +
           // An open step over the days of the week runs to 7 here (Sunday again), and to 6 in
           // croniter.
           randomField(random, 0, 6, false);
}

// A wall time of 1995 to 2034, half of them on one of the last three days of their month.
std::string randomStart(std::mt19937_64& random) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int year = 1995 + static_cast<int>(random() % 40);
    const int month = 1 + static_cast<int>(random() % 12);
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    const int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    const int day = random() % 2 == 0 ? days - static_cast<int>(random() % 3)
                                      : 1 + static_cast<int>(random() % days);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day,
                  static_cast<int>(random() % 24), static_cast<int>(random() % 60),
                  static_cast<int>(random() % 60));
    return text;
}

// croniter's answer as the search must give it: its match when it lies within the years the
// search covers; -1 when it lies later or there is none. A match in the year after those may be
// found by a search that reaches it without changing the month, so either answer holds there.
bool agreesWithCroniter(const OracleAnswer& answer, std::int64_t ours) {
    if (!answer.found || answer.yearsAhead > kCronSearchYears + 1)
        return ours == -1;
    if (answer.yearsAhead == kCronSearchYears + 1)
        return ours == -1 || ours == *answer.found;
    return ours == *answer.found;
}

// From a February start, croniter looks for a day that February lacks (a 30th, or a 31st) in
// the following months and passes over the days before it: an earlier time that matches every
// field is the right answer then.
bool croniterPassedOverAMatch(const std::string& expression, const OracleAnswer& answer,
                              std::int64_t ours) {
    const auto fields = [](std::int64_t time) {
        const std::time_t at = static_cast<std::time_t>(time);
        std::tm utc{};
        ::gmtime_r(&at, &utc);
        return utc;
    };
    if (!answer.found || ours <= answer.start || ours >= *answer.found ||
        fields(answer.start).tm_mon != 1)
        return false;
    const CronSchedule schedule = parsed(expression);
    const std::tm at = fields(ours);
    const auto in = [](std::span<const std::uint8_t> set, int value) {
        return hasCronBit(set, static_cast<unsigned>(value));
    };
    return in(schedule.seconds, at.tm_sec) && in(schedule.minutes, at.tm_min) &&
           in(schedule.hours, at.tm_hour) && in(schedule.daysOfMonth, at.tm_mday) &&
           in(schedule.daysOfWeek, at.tm_wday) && in(schedule.months, at.tm_mon);
}

// Thousands of random expressions and starts, each answered by croniter and by the search.
TEST(CronRandomOracleTest, MatchesCroniter) {
    test::ScopedTimeZone timeZone("UTC");
    std::mt19937_64 random(20241213);
    std::vector<std::pair<std::string, std::string>> cases;
    for (int i = 0; i < 4000; ++i)
        cases.emplace_back(randomExpression(random), randomStart(random));
    const auto answers = askCroniter("UTC", cases);
    ASSERT_EQ(answers.size(), cases.size()) << "python3-croniter did not answer";
    int matched = 0;
    int differing = 0;
    for (std::size_t i = 0; i < cases.size() && differing < 20; ++i) {
        const auto& [expression, startText] = cases[i];
        const auto& answer = answers[i];
        const std::int64_t ours = next(expression, answer.start);
        const bool agrees = agreesWithCroniter(answer, ours) ||
                            croniterPassedOverAMatch(expression, answer, ours);
        EXPECT_TRUE(agrees) << "'" << expression << "' from " << startText << ": " << ours
                            << ", croniter "
                            << (answer.found ? std::to_string(*answer.found) : "none");
        differing += agrees ? 0 : 1;
        matched += answer.found && ours == *answer.found ? 1 : 0;
    }
    EXPECT_GT(matched, 3000);
}

class CronSearchTest : public testing::Test {
protected:
    test::ScopedTimeZone timeZone_{"UTC"};
};

// Both day fields must match. A 13th that is no Friday leads to the next Friday the 13th of a
// later month or year, at the expression's time, not at midnight of the first 13th.
TEST_F(CronSearchTest, FridayThe13thLandsOnTheRightDate) {
    const std::string expression = "0 30 12 13 * FRI";
    expectSearches({
        {expression, at("2024-01-13 00:00:00"), at("2024-09-13 12:30:00")},
        {expression, at("2024-01-13 12:30:00"), at("2024-09-13 12:30:00")},
        {expression, at("2024-01-13 12:29:59"), at("2024-09-13 12:30:00")},
        {expression, at("2023-12-13 12:30:00"), at("2024-09-13 12:30:00")},
        {"0 15 6 13 * FRI", at("2023-12-13 06:15:00"), at("2024-09-13 06:15:00")},
        {expression, at("2024-01-13 13:00:00"), at("2024-09-13 12:30:00")},
        {expression, at("2024-09-13 12:30:00"), at("2024-12-13 12:30:00")},
        {expression, at("2024-09-13 12:29:59"), at("2024-09-13 12:30:00")},
        {expression, at("2024-12-13 12:30:01"), at("2025-06-13 12:30:00")},
        {expression, at("2023-10-14 08:00:00"), at("2024-09-13 12:30:00")},
        {expression, at("2023-10-13 08:00:00"), at("2023-10-13 12:30:00")},
        {expression, at("2026-02-13 13:00:00"), at("2026-03-13 12:30:00")},
        {"0 0 0 13 * 5", at("2024-10-13 00:00:00"), at("2024-12-13 00:00:00")},
        {"59 59 23 1 * MON", at("2024-01-01 23:59:59"), at("2024-04-01 23:59:59")},
    });
}

// Hexadecimal and octal numbers as the parser reads them.
TEST_F(CronSearchTest, HexadecimalAndOctalFields) {
    expectSearches({
        {"0 0x1e 010 * * *", at("2024-01-01 00:00:00"), at("2024-01-01 08:30:00")},
        {"0 0 0 0x1d 0x2 *", at("2024-01-01 00:00:00"), at("2024-02-29 00:00:00")},
        {"0 0 0 013 * 05", at("2024-01-01 00:00:00"), at("2024-10-11 00:00:00")},
        {"0 0 0 0x1F 012 *", at("2024-11-01 00:00:00"), at("2025-10-31 00:00:00")},
        {"0 0/0x0F 0-027/010 * * *", at("2024-01-01 08:50:00"), at("2024-01-01 16:00:00")},
        {"0 0 0 031 02 *", at("2024-03-01 00:00:00"), at("2025-02-25 00:00:00")},
        {"+0x3b +073 +027 * * *", at("2024-01-01 00:00:00"), at("2024-01-01 23:59:59")},
    });
}

// The search covers the start year and the four after it.
TEST_F(CronSearchTest, GivesUpBeyondFourYears) {
    expectSearches({
        {"0 0 0 29 2 *", at("2023-03-01 00:00:00"), at("2024-02-29 00:00:00")},
        {"0 0 0 29 2 *", at("2024-03-01 00:00:00"), at("2028-02-29 00:00:00")},
        {"0 0 0 29 2 *", at("2095-03-01 00:00:00"), at("2096-02-29 00:00:00")},
        {"0 0 0 29 2 *", at("2096-03-01 00:00:00"), -1},  // 2100 is no leap year
        {"0 0 0 29 2 *", at("2097-01-01 00:00:00"), -1},
        {"0 0 0 29 2 THU", at("2024-01-01 00:00:00"), at("2024-02-29 00:00:00")},
        {"0 0 0 29 2 MON", at("2024-03-01 00:00:00"), -1},  // next in 2044
        {"0 0 0 1 1 MON", at("2024-01-02 00:00:00"), -1},   // next in 2029
        {"0 0 0 31 2 *", at("2024-01-01 00:00:00"), -1},
        {"0 0 0 30 2 *", at("2024-01-01 00:00:00"), -1},
        {"0 0 0 31 4,6,9,11 *", at("2024-01-01 00:00:00"), -1},
        {"* * * 31 2 *", at("2024-01-01 00:00:00"), -1},
    });
}

TEST_F(CronSearchTest, NextMatchIsStrictlyAfterTheStart) {
    expectSearches({
        {"0 0 3 * * *", at("2024-05-10 02:59:59"), at("2024-05-10 03:00:00")},
        {"0 0 3 * * *", at("2024-05-10 03:00:00"), at("2024-05-11 03:00:00")},
        {"0 0 3 * * *", at("2024-05-10 03:00:01"), at("2024-05-11 03:00:00")},
        {"* * * * * *", at("2024-05-10 03:00:00"), at("2024-05-10 03:00:01")},
        {"59 59 23 31 12 *", at("2024-12-31 23:59:59"), at("2025-12-31 23:59:59")},
        {"0 0 0 1 1 *", at("2024-12-31 23:59:59"), at("2025-01-01 00:00:00")},
        {"0 0 0 1 1 *", at("1900-06-01 00:00:00"), at("1901-01-01 00:00:00")},
        {"0 0 0 1 1 *", at("1969-12-31 23:59:58"), at("1970-01-01 00:00:00")},
        {"0 0 0 1 1 *", at("9999-06-01 00:00:00"), at("10000-01-01 00:00:00")},
    });
}

TEST_F(CronSearchTest, ImpossibleSchedulesAndTimesGiveMinusOne) {
    EXPECT_EQ(getNextCronTime(nullptr, at("2024-01-01 00:00:00")), -1);
    const CronSchedule empty;
    EXPECT_EQ(getNextCronTime(&empty, at("2024-01-01 00:00:00")), -1);
    // Sets built by hand that hold only values the calendar never has.
    CronSchedule onlyDayZero = parsed("* * * * * *");
    onlyDayZero.daysOfMonth[0] = 1;
    onlyDayZero.daysOfMonth[1] = onlyDayZero.daysOfMonth[2] = onlyDayZero.daysOfMonth[3] = 0;
    EXPECT_EQ(getNextCronTime(&onlyDayZero, at("2024-01-01 00:00:00")), -1);
    CronSchedule onlyWeekdaySeven = parsed("* * * * * *");
    onlyWeekdaySeven.daysOfWeek[0] = 0x80;
    EXPECT_EQ(getNextCronTime(&onlyWeekdaySeven, at("2024-01-01 00:00:00")), -1);
    CronSchedule onlyMonthTwelve = parsed("* * * * * *");
    onlyMonthTwelve.months[0] = 0;
    onlyMonthTwelve.months[1] = 0x10;
    EXPECT_EQ(getNextCronTime(&onlyMonthTwelve, at("2024-01-01 00:00:00")), -1);

    const CronSchedule every = parsed("* * * * * *");
    EXPECT_EQ(getNextCronTime(&every, std::numeric_limits<std::int64_t>::max()), -1);
    EXPECT_EQ(getNextCronTime(&every, std::numeric_limits<std::int64_t>::min()), -1);
}

// Wall times are matched in local time; the clocks of Europe/Berlin go from 02:00 to 03:00
// (UTC+1 to UTC+2) on 31 March 2024 and from 03:00 back to 02:00 on 27 October 2024.
class CronDaylightSavingTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(test::hasTimeZone("Europe/Berlin")); }
    test::ScopedTimeZone timeZone_{"Europe/Berlin"};
};

// The skipped wall times do not exist and are not matched.
TEST_F(CronDaylightSavingTest, SkippedHour) {
    expectSearches({
        {"0 30 2 * * *", at("2024-03-31 01:59:59", 1), at("2024-04-01 02:30:00", 2)},
        {"* * 2 * * *", at("2024-03-31 01:59:59", 1), at("2024-04-01 02:00:00", 2)},
        {"0 0 * * * *", at("2024-03-31 01:30:00", 1), at("2024-03-31 03:00:00", 2)},
        {"0 */20 * * * *", at("2024-03-31 01:50:00", 1), at("2024-03-31 03:00:00", 2)},
        {"* * * * * *", at("2024-03-31 01:59:59", 1), at("2024-03-31 03:00:00", 2)},
        {"0 30 1 * * *", at("2024-03-30 02:00:00", 1), at("2024-03-31 01:30:00", 1)},
        {"0 30 3 * * *", at("2024-03-31 01:00:00", 1), at("2024-03-31 03:30:00", 2)},
        // A day is 23 hours long here.
        {"0 0 3 * * *", at("2024-03-30 03:00:00", 1), at("2024-03-31 03:00:00", 2)},
        {"0 0 3 * * *", at("2024-03-31 03:00:00", 2), at("2024-04-01 03:00:00", 2)},
        // The wall time 02:30 read as a start is 03:30 summer time.
        {"0 45 3 * * *", at("2024-03-31 03:30:00", 2), at("2024-03-31 03:45:00", 2)},
    });
}

// A repeated wall time matches once, in its first pass; a search that starts inside the
// second pass finds the rest of the second pass, and never a time before its start.
TEST_F(CronDaylightSavingTest, RepeatedHour) {
    expectSearches({
        {"0 30 2 * * *", at("2024-10-27 02:10:00", 2), at("2024-10-27 02:30:00", 2)},
        {"0 30 2 * * *", at("2024-10-27 02:30:00", 2), at("2024-10-28 02:30:00", 1)},
        {"0 30 2 * * *", at("2024-10-27 02:40:00", 2), at("2024-10-28 02:30:00", 1)},
        {"0 30 2 * * *", at("2024-10-27 02:10:00", 1), at("2024-10-27 02:30:00", 1)},
        {"0 30 2 * * *", at("2024-10-27 02:30:00", 1), at("2024-10-28 02:30:00", 1)},
        {"0 */10 * * * *", at("2024-10-27 02:55:00", 2), at("2024-10-27 03:00:00", 1)},
        {"0 */10 * * * *", at("2024-10-27 02:05:00", 1), at("2024-10-27 02:10:00", 1)},
        {"0 */10 * * * *", at("2024-10-27 02:55:00", 1), at("2024-10-27 03:00:00", 1)},
        {"* * * * * *", at("2024-10-27 02:59:59", 2), at("2024-10-27 03:00:00", 1)},
        {"* * * * * *", at("2024-10-27 02:00:00", 1), at("2024-10-27 02:00:01", 1)},
        {"0 0 * * * *", at("2024-10-27 01:30:00", 2), at("2024-10-27 02:00:00", 2)},
        {"0 0 * * * *", at("2024-10-27 02:00:00", 2), at("2024-10-27 03:00:00", 1)},
        {"0 0 2 * * *", at("2024-10-26 03:00:00", 2), at("2024-10-27 02:00:00", 2)},
        // A day is 25 hours long here.
        {"0 0 3 * * *", at("2024-10-26 03:00:00", 2), at("2024-10-27 03:00:00", 1)},
    });
}

// On Lord Howe Island the clocks go from 02:00 to 02:30 (UTC+10:30 to UTC+11) on 6 October
// 2024. Moving to that day from 02:45 the day before sets the time of day back to 00:00:00 at
// once: set back a field at a time it would pass through 02:00, which the gap turns into 02:30,
// and 00:15 would be missed.
TEST(CronHalfHourGapTest, TimeOfDayIsSetBackInOneStep) {
    ASSERT_TRUE(test::hasTimeZone("Australia/Lord_Howe"));
    test::ScopedTimeZone timeZone("Australia/Lord_Howe");
    expectSearches({
        {"0 15,45 0,2 6 10 *", at("2024-10-05 02:45:00", 10, 30),
         at("2024-10-06 00:15:00", 10, 30)},
        {"0 15,45 2 6 10 *", at("2024-10-05 02:45:00", 10, 30), at("2024-10-06 02:45:00", 11)},
        {"0 15 2 6 10 *", at("2024-10-05 02:15:00", 10, 30), at("2025-10-06 02:15:00", 11)},
        {"0 15 2 * * *", at("2024-10-06 01:00:00", 10, 30), at("2024-10-07 02:15:00", 11)},
    });
}

// The search keeps no state and the conversions are reentrant: searches on several threads at
// once give what they give on one.
TEST_F(CronSearchTest, ConcurrentSearchesAgree) {
    const std::vector<std::string> expressions = {"0 30 12 13 * FRI", "0 0 0 29 2 *",
                                                  "*/7 * * * * *", "0 0 9-17 * * MON-FRI",
                                                  "0 0 0 31 2 *"};
    std::vector<CronSchedule> schedules;
    for (const auto& expression : expressions)
        schedules.push_back(parsed(expression));
    std::mt19937_64 random(7);
    std::vector<std::int64_t> starts(100);
    for (auto& start : starts)
        start =
            at("2020-01-01 00:00:00") + static_cast<std::int64_t>(random() % (10LL * 365 * 86400));
    const auto searchAll = [&] {
        std::vector<std::int64_t> found;
        for (const auto start : starts) {
            for (const auto& schedule : schedules)
                found.push_back(getNextCronTime(&schedule, start));
        }
        return found;
    };
    const std::vector<std::int64_t> expected = searchAll();
    constexpr int kThreads = 4;
    std::vector<std::vector<std::int64_t>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] { results[t] = searchAll(); });
    for (auto& thread : threads)
        thread.join();
    for (const auto& result : results)
        EXPECT_EQ(result, expected);
}

}  // namespace
}  // namespace velmora
