/*
 * Runs isSafeNodeName over a table of names. Empty names, "." and "..", and any name holding a
 * slash, a backslash or a NUL byte must fail, while other dot runs, non-ASCII text and leading
 * spaces pass.
 */
#include <gtest/gtest.h>

#include <string>

#include "transfer/safe_node_name.h"

namespace velmora {
namespace {

TEST(SafeNodeName, OnlyNamesThatStayOneComponentPass) {
    // The NUL case is built with an explicit length of 3, since a plain literal would end at the
    // NUL.
    const struct {
        std::string name;
        bool safe;
    } cases[] = {
        {"report.pdf", true},
        {"..report", true},
        {"...", true},
        {"résumé – 日本", true},
        {" leading space", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"/", false},
        {"../etc", false},
        {"a\\b", false},
        {"..\\..", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isSafeNodeName(c.name), c.safe) << "'" << c.name << "'";
    }
}

}  // namespace
}  // namespace velmora
