/*
 * Orders node lists for display. naturalCompare and caseInsensitiveCompare compare names.
 * sortNodes picks a key comparison from the magnitude of the order code and the direction from its
 * sign. naturalCompare walks both names with two indexes: it hands digit runs to an integer or
 * fraction helper and skips repeated blanks. sortNodes puts non-files first and breaks key ties by
 * object address, so std::sort always gets a strict weak order.
 */
#include "cloud/node_order.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "database/mutable_node_data.h"

namespace velmora {

namespace {

constexpr char kBlank = ' ';

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

int sign(int value) {
    return (value > 0) - (value < 0);
}

// Compares the digit runs [a, aEnd) and [b, bEnd) as decimal fractions: ".5" > ".10", and
// trailing zeros do not count (".50" == ".5").
int compareFractions(std::string_view a, std::string_view b) {
    // Digits compare left to right as place values. "5" against "10" stops at '5' > '1', so .5 >
    // .10. "50" against "5" is equal over one digit, and the leftover "0" is only zeros, so the
    // result is 0.
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    auto onlyZeros = [](std::string_view rest) {
        return rest.find_first_not_of('0') == std::string_view::npos;
    };
    if (!onlyZeros(a.substr(common))) {
        return 1;
    }
    if (!onlyZeros(b.substr(common))) {
        return -1;
    }
    return 0;
}

// Compares two digit runs as integers of any length: leading zeros do not count.
int compareIntegers(std::string_view a, std::string_view b) {
    // Strips leading zeros. find_first_not_of returns npos for an all-zero run, and std::min
    // clamps it so "000" becomes empty and equals "0".
    a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
    b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    // Once zeros are stripped, the longer run is the larger number ("12" > "9"). At equal length,
    // comparing the digits as text gives the numeric order.
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    return sign(a.compare(b));
}

std::size_t digitRunEnd(std::string_view text, std::size_t from) {
    while (from < text.size() && isDigit(text[from])) {
        ++from;
    }
    return from;
}

}  // namespace

int naturalCompare(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    bool afterBlankA = false;
    bool afterBlankB = false;
    while (i < a.size() && j < b.size()) {
        // A run of blanks after a compared blank counts once.
        if (afterBlankA) {
            while (i < a.size() && a[i] == kBlank) {
                ++i;
            }
            afterBlankA = false;
        }
        if (afterBlankB) {
            while (j < b.size() && b[j] == kBlank) {
                ++j;
            }
            afterBlankB = false;
        }
        // When a has run out, possibly after skipped blanks, the code after the loop decides: b
        // with more left makes a the smaller, otherwise they are equal.
        if (i == a.size()) {
            break;
        }
        if (j == b.size()) {
            return 1;
        }
        if (isDigit(a[i]) && isDigit(b[j])) {
            const std::size_t runEndA = digitRunEnd(a, i);
            const std::size_t runEndB = digitRunEnd(b, j);
            const std::string_view runA = a.substr(i, runEndA - i);
            const std::string_view runB = b.substr(j, runEndB - j);
            // Everything before compared equal, so a "." precedes both runs or neither;
            // asking both keeps the comparison antisymmetric all the same.
            const bool fractional = i > 0 && a[i - 1] == '.' && j > 0 && b[j - 1] == '.';
            const int order =
                fractional ? compareFractions(runA, runB) : compareIntegers(runA, runB);
            if (order != 0) {
                return order;
            }
            // Runs that are equal in value may differ in length ("007" and "7"), so each index
            // moves to its own run's end.
            i = runEndA;
            j = runEndB;
            continue;
        }
        const auto ca = static_cast<std::int8_t>(asciiLower(a[i]));
        const auto cb = static_cast<std::int8_t>(asciiLower(b[j]));
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
        // A compared blank makes the next pass skip the blanks that follow it, so "a  b" and "a b"
        // compare equal.
        afterBlankA = a[i] == kBlank;
        afterBlankB = b[j] == kBlank;
        ++i;
        ++j;
    }
    // Reached with both equal so far. Whichever name still has characters left is the greater.
    if (i < a.size()) {
        return 1;
    }
    return j < b.size() ? -1 : 0;
}

int caseInsensitiveCompare(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        // Unlike naturalCompare, bytes are taken unsigned here, so bytes above 0x7F sort after
        // ASCII. At equal content the shorter name comes first.
        const auto ca = static_cast<unsigned char>(asciiLower(a[i]));
        const auto cb = static_cast<unsigned char>(asciiLower(b[i]));
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
    }
    if (a.size() == b.size()) {
        return 0;
    }
    return a.size() < b.size() ? -1 : 1;
}

namespace {

int compareKeys(const MutableNodeData& x, const MutableNodeData& y, std::int64_t magnitude) {
    switch (magnitude) {
        case 1:
        case 2:
            return naturalCompare(x.getName(), y.getName());
        case 3:
            return caseInsensitiveCompare(x.getName(), y.getName());
        case 4:
        case 5:
            // Compares the times by relational tests, not by subtracting them, which could
            // overflow.
            return (x.getCtime() > y.getCtime()) - (x.getCtime() < y.getCtime());
        default:
            // Only magnitude 6 reaches here, because sortNodes returns earlier for anything above
            // 6.
            return (x.getSize() > y.getSize()) - (x.getSize() < y.getSize());
    }
}

}  // namespace

void sortNodes(std::vector<std::shared_ptr<MutableNodeData>>& nodes, std::int32_t orderCode) {
    // Wider than the code: the magnitude of INT32_MIN does not fit in 32 bits.
    const std::int64_t magnitude = std::llabs(static_cast<std::int64_t>(orderCode));
    // Fewer than two nodes, or a code outside ±1..±6, leaves the vector untouched.
    if (nodes.size() < 2 || magnitude == 0 || magnitude > 6) {
        return;
    }
    const bool ascending = orderCode > 0;
    std::sort(nodes.begin(), nodes.end(),
              [ascending, magnitude](const std::shared_ptr<MutableNodeData>& x,
                                     const std::shared_ptr<MutableNodeData>& y) {
                  // Decided before the direction is applied, so folders lead in descending order
                  // too.
                  if (x->isFile() != y->isFile()) {
                      return !x->isFile();
                  }
                  int order = compareKeys(*x, *y, magnitude);
                  if (order == 0) {
                      // std::less gives a total order even on unrelated pointers; it reports
                      // equality only for the same object.
                      order = std::less<const void*>()(x.get(), y.get())   ? -1
                              : std::less<const void*>()(y.get(), x.get()) ? 1
                                                                           : 0;
                  }
                  // Descending reverses the tie-break as well as the key.
                  return ascending ? order < 0 : order > 0;
              });
}

}  // namespace velmora
