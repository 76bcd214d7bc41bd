/*
 * Tests the name comparisons and the node sort behind folder listings. The comparison tables check
 * every pair in both argument orders, so each case also checks that swapping the arguments flips
 * the sign. sortNodes is given the same built list under many codes: the folders come first under
 * every code that reorders, and codes it does not know leave the list as it was built. Ties
 * between equal keys are settled by object address, opposite in the two directions.
 */
#include "cloud/node_order.h"

#include <gtest/gtest.h>

#include <climits>

#include "database/mutable_node_data.h"

namespace velmora {
namespace {

// The table shows the natural order's rules: letters without case, leading zeros dropped, digit
// runs compared by value even past 64 bits, runs of blanks counted as one, digits before letters,
// and digits after a '.' compared as a fraction, so "r1.50" equals "r1.5" and "r1.5" is after
// "r1.10".
TEST(NodeOrder, NaturalCompareTable) {
    const struct {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"", "", 0},
        {"", "a", -1},
        {"a", "", 1},
        {"a", "a", 0},
        {"a", "B", -1},
        {"B", "a", 1},
        {"file2", "file10", -1},
        {"file10", "file2", 1},
        {"x9", "x10", -1},
        {"007", "7", 0},
        {"a01", "a1", 0},
        {"a1b", "a01c", -1},
        {"12345678901234567890123", "12345678901234567890124", -1},
        {"99999999999999999999", "100000000000000000000", -1},
        {"a  b", "a b", 0},
        {"a   b", "a b", 0},
        {"a b", "ab", -1},
        {" a", "a", -1},
        {"a ", "a", 1},
        {"a  ", "a ", 1},  // the end is reached before the run of blanks is skipped
        {"abc", "ab", 1},
        {"ab", "abc", -1},
        {"r1.5", "r1.10", 1},
        {"r1.10", "r1.5", -1},
        {"r1.50", "r1.5", 0},
        {"r1.05", "r1.5", -1},
        {"v.500", "v.5", 0},
        {"v.501", "v.5", 1},
        {"Item10", "item9", 1},
        {"ITEM1", "item9", -1},
        {"1", "a", -1},
        // Bytes above 0x7F are negative as signed 8-bit values: before every ASCII character.
        {"\xC3\xA9t\xC3\xA9", "ete", -1},
        {"e", "\xC3\xA9", 1},
        {"\x7F", "\x80", 1},
    };
    // The reversed call must give the negated result, which also holds the equal cases at zero
    // both ways.
    for (const auto& c : cases) {
        EXPECT_EQ(naturalCompare(c.a, c.b), c.expected) << '"' << c.a << "\" vs \"" << c.b << '"';
        EXPECT_EQ(naturalCompare(c.b, c.a), -c.expected) << '"' << c.b << "\" vs \"" << c.a << '"';
    }
}

// "Z" after "_" shows letters are compared as lowercase; "a01" before "a1" shows digits are
// compared as characters, not as values; the high byte after "e" shows bytes are compared unsigned
// here.
TEST(NodeOrder, CaseInsensitiveCompareTable) {
    const struct {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"ITEM1", "item1", 0}, {"file10", "file2", -1}, {"ab", "abc", -1}, {"Z", "_", 1},
        {"_", "a", -1},        {"\xC3\xA9", "e", 1},    {"a01", "a1", -1}, {"", "", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(caseInsensitiveCompare(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(caseInsensitiveCompare(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }
}

using Nodes = std::vector<std::shared_ptr<MutableNodeData>>;

// Ids and parents stay unset: the sort only reads type, name, size and ctime.
std::shared_ptr<MutableNodeData> named(const char* name, std::int32_t type = kNodeFile,
                                       std::int64_t size = 0, std::int64_t ctime = 0) {
    auto node = std::make_shared<MutableNodeData>();
    node->setType(type);
    node->setName(name);
    node->setSize(size);
    node->setCtime(ctime);
    return node;
}

std::vector<std::string> namesOf(const Nodes& nodes) {
    std::vector<std::string> names;
    for (const auto& node : nodes) {
        names.emplace_back(node->getName());
    }
    return names;
}

// Codes 1 and 2 give natural order, 3 gives case-insensitive byte order, where "Item10" is before
// "item9"; the negative codes reverse the files and the folders but still put the folders first.
TEST(NodeOrder, SortByEveryCode) {
    using Names = std::vector<std::string>;
    const Nodes built = {named("Item10"), named("item9"), named("ITEM1"),
                         named("zeta", kNodeFolder), named("Alpha", kNodeFolder)};
    const struct {
        std::int32_t code;
        Names expected;
    } cases[] = {
        {1, {"Alpha", "zeta", "ITEM1", "item9", "Item10"}},
        {2, {"Alpha", "zeta", "ITEM1", "item9", "Item10"}},
        {-1, {"zeta", "Alpha", "Item10", "item9", "ITEM1"}},
        {3, {"Alpha", "zeta", "ITEM1", "Item10", "item9"}},
        {-3, {"zeta", "Alpha", "item9", "Item10", "ITEM1"}},
        // Codes that leave the built order alone.
        {0, {"Item10", "item9", "ITEM1", "zeta", "Alpha"}},
        {7, {"Item10", "item9", "ITEM1", "zeta", "Alpha"}},
        {-7, {"Item10", "item9", "ITEM1", "zeta", "Alpha"}},
        {INT_MAX, {"Item10", "item9", "ITEM1", "zeta", "Alpha"}},
        {INT_MIN, {"Item10", "item9", "ITEM1", "zeta", "Alpha"}},
    };
    for (const auto& c : cases) {
        Nodes nodes = built;
        sortNodes(nodes, c.code);
        EXPECT_EQ(namesOf(nodes), c.expected) << c.code;
    }
}

TEST(NodeOrder, NumbersCompareNumerically) {
    // Sizes and ctimes rank the files the same way (c, b, a), so every code gives one order per
    // sign; c's size of -1 first shows the sizes are compared as signed numbers.
    const Nodes built = {named("a", kNodeFile, 10, 100), named("b", kNodeFile, 9, 20),
                         named("c", kNodeFile, -1, 3), named("d", kNodeFolder, 1000, 1)};
    const struct {
        std::int32_t code;
        std::vector<std::string> expected;
    } cases[] = {
        {6, {"d", "c", "b", "a"}}, {-6, {"d", "a", "b", "c"}}, {4, {"d", "c", "b", "a"}},
        {5, {"d", "c", "b", "a"}}, {-4, {"d", "a", "b", "c"}}, {-5, {"d", "a", "b", "c"}},
    };
    for (const auto& c : cases) {
        Nodes nodes = built;
        sortNodes(nodes, c.code);
        EXPECT_EQ(namesOf(nodes), c.expected) << c.code;
    }
}

// A byte above 0x7F sorts before ASCII in natural order, after it byte by byte.
TEST(NodeOrder, HighBytesSortByCode) {
    const Nodes built = {named("b"), named("\xC3\xA9")};
    Nodes natural = built;
    sortNodes(natural, 1);
    EXPECT_EQ(namesOf(natural), (std::vector<std::string>{"\xC3\xA9", "b"}));
    Nodes bytewise = built;
    sortNodes(bytewise, 3);
    EXPECT_EQ(namesOf(bytewise), (std::vector<std::string>{"b", "\xC3\xA9"}));
}

// Equal keys fall back to identity: the order is strict and opposite in the two directions.
TEST(NodeOrder, EqualKeysOrderByIdentity) {
    // The three names are equal in natural order, so only addresses order them.
    const Nodes built = {named("a01"), named("a1"), named("a001")};
    Nodes up = built;
    Nodes down = built;
    sortNodes(up, 1);
    sortNodes(down, -1);
    ASSERT_EQ(up.size(), 3u);
    for (std::size_t i = 0; i < up.size(); ++i) {
        EXPECT_EQ(up[i], down[up.size() - 1 - i]);
    }
    EXPECT_TRUE(std::less<const void*>()(up[0].get(), up[1].get()));
    // Large lists of equal keys stay well defined.
    Nodes many;
    // A thousand names equal under the natural order's case rule: the result must be sorted by
    // address alone.
    for (int i = 0; i < 1000; ++i) {
        many.push_back(named(i % 2 ? "same" : "SAME"));
    }
    sortNodes(many, 1);
    EXPECT_TRUE(std::is_sorted(many.begin(), many.end(), [](const auto& x, const auto& y) {
        return std::less<const void*>()(x.get(), y.get());
    }));
}

}  // namespace
}  // namespace velmora
