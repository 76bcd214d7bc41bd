/*
 * Tests parseCronExpression by turning each parsed CronSchedule back into text and comparing it
 * with tables. valuesOf lists the set bits of one field's bit set, and describe joins all six
 * fields. Accepted expressions must leave the error out null. Rejected ones must name the first
 * fault, met in field order from seconds to days of week. Further tests cover null arguments, a
 * target reused across parses, and texts beyond the 255 characters the tables show are accepted.
 */
#include "backup/cron_parser.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace velmora {
namespace {

// The values set in a bit set of size bits, as "a,b,c" with runs of three or more written
// "a-b", so a table can state a whole schedule in one line.
std::string valuesOf(std::span<const std::uint8_t> set, unsigned size) {
    std::string text;
    for (unsigned value = 0; value < size; ++value) {
        if (!hasCronBit(set, value))
            continue;
        unsigned last = value;
        // A run ends at the last consecutive set bit; the bound keeps every probe below size.
        while (last + 1 < size && hasCronBit(set, last + 1))
            ++last;
        if (!text.empty())
            text += ",";
        text += std::to_string(value);
        // Only runs of three or more are joined. With bits 5 and 6 set, last is 6 and 6 >= 7
        // fails, so each is written alone: "5,6". With 10, 11, 12 and 20 set, the text becomes
        // "10-12,20".
        if (last >= value + 2) {
            text += "-" + std::to_string(last);
            // Jumping to the run's end lets the loop's increment resume after it, so no value
            // inside a run is written twice.
            value = last;
        }
    }
    return text;
}

// Every set as "seconds|minutes|hours|days of month|months|days of week"; the sizes cover whole
// bytes so that a stray bit beyond a field's values shows too.
std::string describe(const CronSchedule& s) {
    return valuesOf(s.seconds, 64) + "|" + valuesOf(s.minutes, 64) + "|" + valuesOf(s.hours, 24) +
           "|" + valuesOf(s.daysOfMonth, 32) + "|" + valuesOf(s.months, 16) + "|" +
           valuesOf(s.daysOfWeek, 8);
}

// What every "*" gives. Months come out 0 to 11, so the parser stores a month one below its
// number; days of week come out 0 to 6.
constexpr const char* kEvery = "0-59|0-59|0-23|1-31|0-11|0-6";

struct ParseCase {
    std::string text;
    std::string sets;  // as describe() writes them
};

TEST(CronParserTest, FillsTheBitSetsOfEachField) {
    // Day of week 7 and SUN both land on bit 0, and names are read in any case. A step runs to the
    // field's end and folds 7 onto 0: 1/2 over days of week takes 1,3,5,7 and gives "0,1,3,5".
    const std::vector<ParseCase> cases = {
        {"* * * * * *", kEvery},
        {"0 */15 * * * *", "0|0,15,30,45|0-23|1-31|0-11|0-6"},
        {"5/20 * * * * *", "5,25,45|0-59|0-23|1-31|0-11|0-6"},
        {"10-20/5 * * * * *", "10,15,20|0-59|0-23|1-31|0-11|0-6"},
        {"0 0 12 ? * MON-FRI", "0|0|12|1-31|0-11|1-5"},
        {"0 0 12 * * 1-5", "0|0|12|1-31|0-11|1-5"},
        {"0 0 12 ? * ?", "0|0|12|1-31|0-11|0-6"},
        {"0 0 0 * * 7", "0|0|0|1-31|0-11|0"},
        {"0 0 0 * * SUN", "0|0|0|1-31|0-11|0"},
        {"0 0 0 * * 0", "0|0|0|1-31|0-11|0"},
        {"0 0 0 * * 0-7", "0|0|0|1-31|0-11|0-6"},
        {"0 0 0 * * FRI-7", "0|0|0|1-31|0-11|0,5,6"},
        {"0 0 0 * * 1/2", "0|0|0|1-31|0-11|0,1,3,5"},
        {"0 0 0 * * */2", "0|0|0|1-31|0-11|0,2,4,6"},
        {"0 0 0 * * sat,Sun,mOn", "0|0|0|1-31|0-11|0,1,6"},
        {"0 0 0 1 jan *", "0|0|0|1|0|0-6"},
        {"0 0 0 1 JAN-MAR,dec *", "0|0|0|1|0-2,11|0-6"},
        {"0 0 0 1 1,12 *", "0|0|0|1|0,11|0-6"},
        {"0 0 0 1 */4 *", "0|0|0|1|0,4,8|0-6"},
        {"0 0 0 1-31/10 * *", "0|0|0|1,11,21,31|0-11|0-6"},
        {"0 0 0 31 2 *", "0|0|0|31|1|0-6"},
        {"59 59 23 31 12 6", "59|59|23|31|11|6"},
        {"1,2,3 4-6 7-23/8 */10 1/3 *", "1-3|4-6|7,15,23|1,11,21,31|0,3,6,9|0-6"},
        {"0,0,0 0-0 0 1,1 1 1", "0|0|0|1|0|1"},
        {"0 0 0 1 * 5/100", "0|0|0|1|0-11|5"},
        // Numbers read with automatic base: hexadecimal after "0x", octal after a leading 0.
        {"0x0 0X1e 010 0x1F 012 *", "0|30|8|31|9|0-6"},
        {"+5 +0x05 +07 * * 0x6", "5|5|7|1-31|0-11|6"},
        {"0 0/0x0F 0-027/010 * * *", "0|0,15,30,45|0,8,16|1-31|0-11|0-6"},
        {"0 */+0x0a * * * *", "0|0,10,20,30,40,50|0-23|1-31|0-11|0-6"},
        // White space is dropped wherever it stands; only spaces separate the fields.
        {"\t0 0 3 * * *\r\n", "0|0|3|1-31|0-11|0-6"},
        {"  0   0  3 *  * *  ", "0|0|3|1-31|0-11|0-6"},
        {"0 0 1\t2 * * *", "0|0|12|1-31|0-11|0-6"},
        {std::string(244, ' ') + "0 0 3 * * *", "0|0|3|1-31|0-11|0-6"},  // 255 characters
        {"0 0 0 ,1,, * *", "0|0|0|1|0-11|0-6"},
        {"0 0 0 1 * 5//2", "0|0|0|1|0-11|0,5"},
    };
    for (const auto& c : cases) {
        CronSchedule schedule;
        // Starts non-null so that a parse which accepts the text without writing the error out
        // fails the check below.
        const char* error = "not set";
        parseCronExpression(c.text.c_str(), &schedule, &error);
        EXPECT_EQ(error, nullptr) << "'" << c.text << "': " << error;
        EXPECT_EQ(describe(schedule), c.sets) << "'" << c.text << "'";
    }
}

struct ErrorCase {
    std::string text;
    std::string error;
};

TEST(CronParserTest, ReportsTheFirstError) {
    // The parser's messages are compared whole, so any change to their wording must be made here
    // too.
    const std::string fieldCount = "Invalid number of fields, expression must consist of 6 fields";
    const std::string aboveMaximum = "Specified range exceeds maximum";
    const std::string belowMinimum = "Specified range is less than minimum";
    const std::string reversed = "Specified range start exceeds range end";
    const std::string badNumber = "Unsigned integer parse error 1";
    // The 256- and 300-character rows fail with the field count message although their fields are
    // valid, so over-long text is reported as a wrong field count. Rows like 08 and 09 fail as
    // numbers because a leading 0 means octal.
    const std::vector<ErrorCase> cases = {
        {"0 0 0 * * * *", fieldCount},
        {"0 0 0 * *", fieldCount},
        {"", fieldCount},
        {" \t\r\n ", fieldCount},
        {"0\t0\t0\t*\t*\t*", fieldCount},
        {std::string(245, ' ') + "0 0 3 * * *", fieldCount},  // 256 characters
        {"0 0 3 * * *" + std::string(289, ' '), fieldCount},  // 300 characters
        {"60 * * * * *", aboveMaximum},
        {"0 60 * * * *", aboveMaximum},
        {"0 0 24 * * *", aboveMaximum},
        {"0 0 0 32 * *", aboveMaximum},
        {"0 0 0 * 13 *", aboveMaximum},
        {"0 0 0 * * 8", aboveMaximum},
        {"0 0 0 * * 0-8", aboveMaximum},
        {"0 2147483647 * * * *", aboveMaximum},
        {"0 0 0 0 * *", belowMinimum},
        {"0 0 0 * 0 *", belowMinimum},
        {"0 0 0 * FOO *", belowMinimum},
        {"0 0 0 0-5 * *", belowMinimum},
        {"0 0 0 00 * *", belowMinimum},
        {"0 30-10 * * * *", reversed},
        {"0 0 0 * * 6-0", reversed},
        {"0 0 0 * * SAT-SUN", reversed},
        {"0 0 0 * DEC-JAN *", reversed},
        {"*/0 * * * * *", "Incrementer may not be zero"},
        {"0 */-0 * * * *", "Incrementer may not be zero"},
        {"0 5/00 * * * *", "Incrementer may not be zero"},
        {"1/2/3 * * * * *", "Incrementer must have two fields"},
        {"/5 * * * * *", "Incrementer must have two fields"},
        {"5/ * * * * *", "Incrementer must have two fields"},
        {"0 1- * * * *", "Specified range requires two fields"},
        {"-5 * * * * *", "Specified range requires two fields"},
        {"0 1-2-3 * * * *", "Specified range requires two fields"},
        {"0 08 * * * *", badNumber},
        {"09 * * * * *", badNumber},
        {"0x * * * * *", badNumber},
        {"0 0x1G * * * *", badNumber},
        {"0 2147483648 * * * *", badNumber},
        {"0 99999999999999999999 * * * *", badNumber},
        {"? * * * * *", badNumber},
        {"0 0 0 * ? *", badNumber},
        {"0 0 0 * JANUARY *", badNumber},
        {"0 0 0 * * FRIDAY", badNumber},
        {"0 0 0 * * 1.5", badNumber},
        {"** * * * * *", badNumber},
        {"0 x-5 * * * *", "Unsigned integer parse error 2"},
        {"0 *-5 * * * *", "Unsigned integer parse error 2"},
        {"0 5-x * * * *", "Unsigned integer parse error 3"},
        {"0 5-08 * * * *", "Unsigned integer parse error 3"},
        {"0 */x * * * *", "Unsigned integer parse error 4"},
        {"0 */-1 * * * *", "Unsigned integer parse error 4"},
        {"0 */09 * * * *", "Unsigned integer parse error 4"},
        {",,, * * * * *", "Comma split error"},
        // Fields are parsed seconds first, then minutes, hours, days of month, months and days
        // of week; the first error wins.
        {"60 x 24 * * *", aboveMaximum},
        {"0 x 24 * * *", badNumber},
        {"0 0 0 0 13 8", belowMinimum},
        {"0 0 0 1 13 8", aboveMaximum},
        {"0 0 0 1 JANUARY 8", badNumber},
    };
    for (const auto& c : cases) {
        CronSchedule schedule;
        // Starts null so ASSERT_NE catches a parse that never writes the error.
        const char* error = nullptr;
        parseCronExpression(c.text.c_str(), &schedule, &error);
        // ASSERT, not EXPECT, ends the test before the next line builds a std::string from a null
        // pointer.
        ASSERT_NE(error, nullptr) << "'" << c.text << "' parsed";
        EXPECT_EQ(std::string(error), c.error) << "'" << c.text << "'";
    }
}

TEST(CronParserTest, NullArgumentsAreErrors) {
    CronSchedule schedule;
    const char* error = nullptr;
    parseCronExpression(nullptr, &schedule, &error);
    EXPECT_STREQ(error, "Invalid NULL expression");
    parseCronExpression("* * * * * *", nullptr, &error);
    EXPECT_STREQ(error, "Invalid NULL target");
    // No error out: the parse still happens.
    parseCronExpression("0 0 3 * * *", &schedule, nullptr);
    EXPECT_EQ(describe(schedule), "0|0|3|1-31|0-11|0-6");
    // An invalid text with no error out has no expectation; the call only has to return.
    parseCronExpression("60 * * * * *", &schedule, nullptr);
}

TEST(CronParserTest, ReusedTargetIsClearedFirst) {
    CronSchedule schedule;
    const char* error = nullptr;
    parseCronExpression("* * * * * *", &schedule, &error);
    // The expected text holds only this expression's values, so the bits left by the first,
    // all-set parse must have been cleared.
    parseCronExpression("0 0 3 1 1 1", &schedule, &error);
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(describe(schedule), "0|0|3|1|0|1");
}

TEST(CronParserTest, LongTextsAreRefusedWithoutHarm) {
    CronSchedule schedule;
    const char* error = nullptr;
    // 1,048,576 characters, far past the 255 accepted, yet answered with the same field count
    // message as a 256-character text.
    const std::string huge(1 << 20, '*');
    parseCronExpression(huge.c_str(), &schedule, &error);
    EXPECT_STREQ(error, "Invalid number of fields, expression must consist of 6 fields");
    std::string manyElements = "0 0 0 * * ";
    // The prefix is 10 characters and each "1," adds two, so the loop stops at 254 characters, one
    // under the limit. That gives 122 elements and a trailing comma, which is dropped like the
    // empty elements of ",1,,".
    while (manyElements.size() < 254)
        manyElements += "1,";
    parseCronExpression(manyElements.c_str(), &schedule, &error);
    EXPECT_EQ(error, nullptr);
    // Only bit 1 is set however often the value repeats, as with "0,0,0" in the table.
    EXPECT_EQ(describe(schedule), "0|0|0|1-31|0-11|1");
}

}  // namespace
}  // namespace velmora
