/*
 * Turns a six-field cron text into the bit sets of a CronSchedule. parseCronExpression splits the
 * text at spaces and hands the fields, seconds first, to parseCronField with each field's bounds.
 * The month and day-of-week fields first have their names replaced by numbers, and afterwards the
 * month bits are shifted down by one and day 7 is folded into 0. parseCronField splits a field at
 * commas and steps, and parseCronRange reads each element's bounds through parseCronNumber. Every
 * helper reports failure by pointing a shared reference at one of the static texts below, and the
 * first failure ends the parse.
 */
#include "backup/cron_parser.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

namespace {

// Texts this long or longer are refused before any splitting.
constexpr std::size_t kMaxCronText = 256;

constexpr const char* kNullExpression = "Invalid NULL expression";
constexpr const char* kNullTarget = "Invalid NULL target";
constexpr const char* kFieldCount = "Invalid number of fields, expression must consist of 6 fields";
constexpr const char* kCommaSplit = "Comma split error";
constexpr const char* kStepFields = "Incrementer must have two fields";
constexpr const char* kZeroStep = "Incrementer may not be zero";
constexpr const char* kRangeFields = "Specified range requires two fields";
constexpr const char* kAboveMaximum = "Specified range exceeds maximum";
constexpr const char* kBelowMinimum = "Specified range is less than minimum";
constexpr const char* kReversedRange = "Specified range start exceeds range end";
constexpr const char* kBadNumber = "Unsigned integer parse error 1";
constexpr const char* kBadRangeStart = "Unsigned integer parse error 2";
constexpr const char* kBadRangeEnd = "Unsigned integer parse error 3";
constexpr const char* kBadStep = "Unsigned integer parse error 4";

bool isCronSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The non-empty pieces of text between delimiters, white space dropped (a space delimiter
// still separates); empty when there is none or the text is too long.
std::vector<std::string> splitCronText(std::string_view text, char delimiter) {
    // Only the given delimiter separates. With ' ' as delimiter, a tab between two fields is
    // dropped rather than splitting them, so "*\t*" becomes the single piece "**".
    std::vector<std::string> tokens;
    if (text.size() >= kMaxCronText)
        return tokens;
    std::string piece;
    // Empty pieces are skipped, so "1,,2" and ",1,2," both give {"1","2"}. A leading '-' splits
    // off nothing, so "-5" yields the single piece "5".
    for (const char c : text) {
        if (c == delimiter) {
            if (!piece.empty())
                tokens.push_back(std::move(piece));
            piece.clear();
        } else if (!isCronSpace(c)) {
            piece.push_back(c);
        }
    }
    if (!piece.empty())
        tokens.push_back(std::move(piece));
    return tokens;
}

// The whole piece as a number in C's automatic base ("0x" hexadecimal, a leading "0" octal,
// else decimal; an optional sign first), if it is one, not negative and fits a signed 32-bit
// value.
std::optional<std::uint32_t> parseCronNumber(std::string_view piece) {
    std::size_t at = 0;
    bool negative = false;
    // std::from_chars takes no sign, so the sign is consumed here. Of the negative numbers, only
    // "-0" passes, as 0.
    if (at < piece.size() && (piece[at] == '+' || piece[at] == '-')) {
        negative = piece[at] == '-';
        ++at;
    }
    int base = 10;
    if (piece.size() - at >= 2 && piece[at] == '0' &&
        (piece[at + 1] == 'x' || piece[at + 1] == 'X')) {
        base = 16;
        at += 2;
    } else if (at < piece.size() && piece[at] == '0') {
        base = 8;
    }
    const char* const end = piece.data() + piece.size();
    std::uint64_t value = 0;
    const auto [stop, failure] = std::from_chars(piece.data() + at, end, value, base);
    // The value is read as 64 bits, so a long digit string fails through from_chars itself. A
    // value that fits but lies above INT32_MAX is refused by the last test.
    if (failure != std::errc() || stop != end || value > INT32_MAX)
        return std::nullopt;
    if (negative && value != 0)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

struct CronRange {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

// "*", "a-b" or "n", checked against [minimum, maximum).
std::optional<CronRange> parseCronRange(std::string_view element, std::uint32_t minimum,
                                        std::uint32_t maximum, const char*& error) {
    CronRange range;
    // "*" covers the whole field: minimum to maximum - 1, as maximum is exclusive.
    if (element == "*") {
        range = {minimum, maximum - 1};
    } else if (element.find('-') != std::string_view::npos) {
        // Because empty pieces are dropped, "5-" and "-5" give one piece and fail with
        // kRangeFields. "1-2-3" gives three pieces and fails the same way.
        const auto ends = splitCronText(element, '-');
        if (ends.size() != 2) {
            error = kRangeFields;
            return std::nullopt;
        }
        const auto first = parseCronNumber(ends[0]);
        if (!first) {
            error = kBadRangeStart;
            return std::nullopt;
        }
        const auto last = parseCronNumber(ends[1]);
        if (!last) {
            error = kBadRangeEnd;
            return std::nullopt;
        }
        range = {*first, *last};
    } else {
        const auto value = parseCronNumber(element);
        if (!value) {
            error = kBadNumber;
            return std::nullopt;
        }
        range = {*value, *value};
    }
    // The checks run in this order, so an element that is out of range at both ends reports
    // kAboveMaximum. A day of month "0" against minimum 1 reports kBelowMinimum.
    if (range.first >= maximum || range.last >= maximum) {
        error = kAboveMaximum;
        return std::nullopt;
    }
    if (range.first < minimum || range.last < minimum) {
        error = kBelowMinimum;
        return std::nullopt;
    }
    if (range.last < range.first) {
        error = kReversedRange;
        return std::nullopt;
    }
    return range;
}

// Sets the bits of every element of a comma-separated field; false with error at the first
// bad element.
bool parseCronField(std::string_view field, std::span<std::uint8_t> set, std::uint32_t minimum,
                    std::uint32_t maximum, const char*& error) {
    const auto elements = splitCronText(field, ',');
    // A field of only commas, such as ",", gives no elements.
    if (elements.empty()) {
        error = kCommaSplit;
        return false;
    }
    for (const auto& element : elements) {
        if (element.find('/') == std::string::npos) {
            const auto range = parseCronRange(element, minimum, maximum, error);
            if (!range)
                return false;
            // Overlapping elements simply set the same bits again, so "1-3,2" equals "1-3".
            for (std::uint32_t bit = range->first; bit <= range->last; ++bit)
                setCronBit(set, bit);
            continue;
        }
        const auto pieces = splitCronText(element, '/');
        // "1/2/3" and "/5" both fail here, the second because its empty piece is dropped.
        if (pieces.size() != 2) {
            error = kStepFields;
            return false;
        }
        auto range = parseCronRange(pieces[0], minimum, maximum, error);
        if (!range)
            return false;
        // "n/step" runs from n to the end of the field.
        if (pieces[0].find('-') == std::string::npos)
            range->last = maximum - 1;
        const auto step = parseCronNumber(pieces[1]);
        if (!step) {
            error = kBadStep;
            return false;
        }
        if (*step == 0) {
            error = kZeroStep;
            return false;
        }
        // The counter is 64-bit because a step may be as large as INT32_MAX. With "5/20" on
        // seconds, the range is 5..59 and bits 5, 25 and 45 are set.
        for (std::uint64_t bit = range->first; bit <= range->last; bit += *step)
            setCronBit(set, static_cast<unsigned>(bit));
    }
    return true;
}

// Upper-cases text and replaces every occurrence of each name by its index in decimal, in
// table order, as plain substrings.
std::string replaceCronNames(std::string_view field, std::span<const char* const> names) {
    std::string text(field);
    // Upper-casing makes "jan" and "Mon" match the upper-case tables.
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    for (std::size_t index = 0; index < names.size(); ++index) {
        const std::string_view name = names[index];
        const std::string number = std::to_string(index);
        // The search resumes after the inserted number. For "MON-FRI" with the day table, the
        // field becomes "1-5".
        for (std::size_t at = text.find(name); at != std::string::npos;
             at = text.find(name, at + number.size()))
            text.replace(at, name.size(), number);
    }
    return text;
}

bool parseCronMonths(std::string_view field, std::span<std::uint8_t> set, const char*& error) {
    // Index 0 keeps the real months at their calendar numbers 1 to 12.
    static constexpr const char* kNames[] = {"FOO", "JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                             "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    // The field is checked against 1..12, so a month "0" fails with kBelowMinimum.
    if (!parseCronField(replaceCronNames(field, kNames), set, 1, 13, error))
        return false;
    // Months are kept from 0 (January), as the calendar counts them.
    for (unsigned month = 1; month <= 12; ++month) {
        // In ascending order, each bit is read before the next iteration overwrites it with the
        // bit above. For "JAN-MAR", bits 1 to 3 become bits 0 to 2, and bit 3 is cleared because
        // month 4 is unset.
        if (hasCronBit(set, month))
            setCronBit(set, month - 1);
        else
            clearCronBit(set, month - 1);
    }
    // Bit 12 still holds December's calendar number and would otherwise stay set.
    clearCronBit(set, 12);
    return true;
}

std::string_view questionMarkAsAny(std::string_view field) {
    // Only a field that is exactly "?" is changed; "?" inside a list reaches the number parser and
    // fails.
    return field == "?" ? std::string_view("*") : field;
}

bool parseCronDaysOfMonth(std::string_view field, std::span<std::uint8_t> set, const char*& error) {
    return parseCronField(questionMarkAsAny(field), set, 1, 32, error);
}

bool parseCronDaysOfWeek(std::string_view field, std::span<std::uint8_t> set, const char*& error) {
    static constexpr const char* kNames[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
    // The maximum of 8 admits 7, which is then folded into Sunday's bit 0.
    if (!parseCronField(replaceCronNames(questionMarkAsAny(field), kNames), set, 0, 8, error))
        return false;
    // 7 is Sunday too.
    if (hasCronBit(set, 7)) {
        setCronBit(set, 0);
        clearCronBit(set, 7);
    }
    return true;
}

}  // namespace

void parseCronExpression(const char* text, CronSchedule* target, const char** error) {
    const char* unused = nullptr;
    // The result binds either to the caller's *error or to a local, so the helpers can write
    // errors without testing error for null.
    const char*& result = error != nullptr ? *error : unused;
    result = nullptr;
    if (text == nullptr) {
        result = kNullExpression;
        return;
    }
    if (target == nullptr) {
        result = kNullTarget;
        return;
    }
    // Runs of spaces give no empty fields, so "0  0 * * * *" still has six fields.
    const auto fields = splitCronText(text, ' ');
    if (fields.size() != 6) {
        result = kFieldCount;
        return;
    }
    *target = CronSchedule{};
    // && stops at the first field that fails, leaving its error.
    (void)(parseCronField(fields[0], target->seconds, 0, 60, result) &&
           parseCronField(fields[1], target->minutes, 0, 60, result) &&
           parseCronField(fields[2], target->hours, 0, 24, result) &&
           parseCronDaysOfMonth(fields[3], target->daysOfMonth, result) &&
           parseCronMonths(fields[4], target->months, result) &&
           parseCronDaysOfWeek(fields[5], target->daysOfWeek, result));
}

}  // namespace velmora
